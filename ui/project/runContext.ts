// What one batch run gathers once for all its images, and what detecting an
// image answers: the types the batch runner and the detection engine share.
// The runner lives with the store; the engine that fills these in is loaded
// from the detection folder.

import type { ProviderId } from '../providers/catalog';
import type { Usage } from '../providers/requests';
import type { Detection, DetectionMode, Label, LocalModelSettings, Project, TilingSettings } from './types';

/** An image as a provider request carries it. */
export interface EncodedImage {
  mime: string;
  /** The Base64 text, or in the desktop shell the backend's reference to it. */
  base64: string;
}

/** The example crops of one label, sent with every request of a run. */
export interface LabelCrops {
  labelId: string;
  crops: EncodedImage[];
}

export type UsageListener = (usage: Usage, info: { model: string; version?: string }) => void;

/** How far the detection of one image has got, while it runs. */
export interface ImageWork {
  /** Calls the image is sent as (its tiles; 1 when it goes whole). */
  tiles: number;
  /** Of those, answered. */
  tilesDone: number;
  /** While a call waits to try again: when (ms since the epoch) and the provider's status that made it wait. */
  retry?: { at: number; status: number };
}

export type WorkListener = (imageId: string, work: ImageWork) => void;

/** What every image of one run needs, gathered once. */
export interface RunContext {
  project: Project;
  provider: ProviderId;
  model: string;
  about: string;
  rules: string;
  labels: Label[];
  crops: LabelCrops[];
  mode: DetectionMode;
  local: LocalModelSettings;
  projectsDir: string;
  localLabelId?: string;
  tiling: TilingSettings;
  onUsage?: UsageListener;
  /** Told as an image's tiles are answered and while a call waits to try again. */
  onWork?: WorkListener;
  /** Set by the runner: true once no further model call of the run may start (its project was closed). */
  stopped?: () => boolean;
}

export interface ImageDetectionResult {
  /** Fractions of the full image. */
  detections: Detection[];
  /** Summed over the calls made for this image. */
  usage: Usage;
  issues: string[];
  /** Cloud: tiles sent (1 when the image went whole). */
  tiles?: number;
  /** Hybrid: candidates discarded or labelled with an unknown label. */
  ignored?: number;
  /** Hybrid: candidates the model never answered. */
  unanswered?: number;
}

export interface RunContextOptions {
  /** Example marks frozen at the analysis's first start. */
  exampleMarkIds?: string[] | null;
  /** Cellpose settings; the user's settings when absent. */
  local?: LocalModelSettings;
  /** The projects folder; the user's settings when absent. */
  projectsDir?: string;
}
