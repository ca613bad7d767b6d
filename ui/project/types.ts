// The project document as it lives in memory and in project.json, with every
// record it holds. Screens extend their own records' optional fields here.

import type { ProviderId } from '../providers/catalog';
import type { Usage } from '../providers/requests';

// Calls and tokens are counted as the providers bill them.
export type { Usage } from '../providers/requests';

export type Shape = 'ellipse' | 'rect';
export type DetectionMode = 'cloud' | 'hybrid' | 'local';

export interface Label {
  id: string;
  name: string;
  /** The criterion sent to the AI. */
  description: string;
  /** "#" and six lower-case hex digits, from LABEL_COLORS. */
  color: string;
}

/** Box as fractions 0..1 of the full image, origin top-left. */
export interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface Mark extends Box {
  id: string;
  shape: Shape;
  labelId: string;
  note?: string;
}

/** What image import returns for a stored image. */
export interface ImportedImage {
  id: string;
  name: string;
  width: number;
  height: number;
  format?: string;
  bitDepth?: number;
  channels?: number;
  channelNames?: string[];
  pixelSizeUm?: number;
}

export interface TrainingImage extends ImportedImage {
  addedAt: number;
  fromAnalysisId?: string;
  marks: Mark[];
}

export interface PromptVersion {
  id: string;
  name: string;
  createdAt: number;
  about: string;
  rules: string;
}

export interface Prompt {
  about: string;
  rules: string;
  versions: PromptVersion[];
  baseVersionId?: string;
}

export interface Detection extends Box {
  id: string;
  shape: Shape;
  labelId: string;
  source: 'ai' | 'manual';
  confidence?: number;
  deleted?: boolean;
  aiLabelId?: string;
  reviewed?: boolean;
}

export type AnalysisStatus = 'draft' | 'running' | 'paused' | 'done' | 'cancelled';
export type AnalysisImageStatus = 'pending' | 'running' | 'done' | 'error';

export interface AnalysisImage extends ImportedImage {
  status: AnalysisImageStatus;
  detections: Detection[];
  error?: string;
  issues?: string[];
  durationMs?: number;
  well?: string;
  meta?: Record<string, string>;
  sentToTraining?: boolean;
  /** Manual reference count. */
  reference?: ReferenceCount;
  /** Counting-chamber grid. */
  hemocytometer?: HemocytometerGrid;
}

/** A cell marked by hand for a blind reference count ("ref_" id). */
export interface ReferenceMark extends Box {
  id: string;
  shape: Shape;
  labelId: string;
}

export interface ReferenceCount {
  /** In marking order. */
  marks: ReferenceMark[];
  /** Every cell of the image is marked; only complete counts enter the accuracy. */
  complete: boolean;
  /** Who declared it complete (absent when not complete). */
  by?: string;
  /** When it was declared complete (absent when not complete). */
  at?: number;
}

/** A 3 × 3 counting-chamber grid laid over an image. */
export interface HemocytometerGrid {
  /** The whole grid as fractions of the image; it may stick out of it. */
  box: Box;
  /** Counted large squares 0..8, row by row from the top-left, ascending. */
  squares: number[];
  /** Dilution factor of the sample (1 = undiluted). */
  dilution: number;
  /** Labels whose detections count as live cells. */
  liveLabelIds: string[];
}

/** US$ per million input and output tokens. */
export interface Price {
  input: number;
  output: number;
}

export interface TilingSettings {
  mode: 'auto' | 'fixed' | 'off';
  tileSize: number;
  overlap: number;
}

export interface ChannelSettings {
  name: string;
  visible: boolean;
  min: number;
  max: number;
  gamma: number;
}

export interface DisplaySettings {
  channels: ChannelSettings[];
  lut: string | null;
  invert: boolean;
  applyToAI: boolean;
}

export interface LocalModelSettings {
  python: string;
  model: string;
  diameter: number;
  useGpu: boolean;
  verified?: unknown;
}

export interface RunConfig {
  tiling: TilingSettings;
  display?: DisplaySettings;
  local?: LocalModelSettings;
  exampleMarkIds?: string[];
  temperature?: number;
}

export interface AuditEntry {
  action: string;
  imageId?: string;
  detectionId?: string;
  from?: string;
  to?: string;
  at: number;
  user: string;
}

export interface Analysis {
  id: string;
  name: string;
  createdAt: number;
  status: AnalysisStatus;
  images: AnalysisImage[];
  provider?: ProviderId;
  model?: string;
  promptVersionName?: string;
  promptSnapshot?: string;
  labelsSnapshot?: Label[];
  exampleCount?: number;
  mode?: DetectionMode;
  price?: Price;
  startedAt?: number;
  usage?: Usage;
  /** US$ spent, summed call by call at the price of the model that answered each call. */
  spentUsd?: number;
  runConfig?: RunConfig;
  modelsUsed?: string[];
  finishedAt?: number;
  durationMs?: number;
  costCapUsd?: number;
  locked?: { at: number; by: string };
  audit?: AuditEntry[];
  plate?: { format: 96 | 384 };
}

export interface JournalEntry {
  id: string;
  at: number;
  by?: string;
  text: string;
  note?: true;
  key?: string;
  from?: number;
  to?: number;
}

export interface ProjectContext {
  notes: string;
  /** Oldest first, at most the last 500. */
  journal: JournalEntry[];
}

export interface BibliographyDocument {
  id: string;
  name: string;
  sizeBytes?: number;
  pages?: number;
  addedAt?: number;
  status?: string;
  extraction?: unknown;
  [key: string]: unknown;
}

/** Reading state of a bibliography document. */
export type DocumentStatus = 'pending' | 'analyzing' | 'done' | 'error';

export type ItemKind = 'context' | 'sample' | 'staining' | 'imaging' | 'label' | 'rule' | 'exclusion' | 'quantitative' | 'other';

/** Where in the document an extracted item comes from: a page, a quote, or both. */
export interface ItemEvidence {
  page?: number;
  quote?: string;
}

/** One methodological item read from a document. */
export interface ExtractionItem {
  id: string;
  kind: ItemKind;
  title: string;
  text: string;
  labelName?: string;
  evidence: ItemEvidence[];
  /** "about", "rules" or "label:" and a label id. */
  appliedTo?: string[];
}

/** The result of reading a whole document. */
export interface Extraction {
  title?: string;
  authors?: string[];
  year?: number;
  journal?: string;
  doi?: string;
  summary?: string;
  items: ExtractionItem[];
  provider: ProviderId;
  model: string;
  at: number;
  usage: Usage;
}

/** One question asked of a document. */
export interface TargetedQuery {
  id: string;
  question: string;
  items: ExtractionItem[];
  at: number;
  usage: Usage;
}

export interface Project {
  id: string;
  name: string;
  description: string;
  provider: ProviderId;
  model: string;
  createdAt: number;
  updatedAt: number;
  labels: Label[];
  trainingImages: TrainingImage[];
  prompt: Prompt;
  analyses: Analysis[];
  schemaVersion: 1;
  context?: ProjectContext;
  detectionMode?: DetectionMode;
  localLabelId?: string;
  tiling?: TilingSettings;
  display?: DisplaySettings;
  pixelSizeUm?: number;
  metaFields?: string[];
  documents?: BibliographyDocument[];
}

/** A project document as the backend answers it, before repair. */
export type StoredProject = Record<string, unknown> & { _recovered?: boolean; _broken?: string };

export interface ProjectSummary {
  id: string;
  name: string;
  description: string;
  provider: ProviderId;
  model: string;
  updatedAt: number;
  exampleCount: number;
  analysisCount: number;
}
