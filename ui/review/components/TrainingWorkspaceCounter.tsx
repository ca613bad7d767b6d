// The quick counter of the training workspace (scope "training"): starting
// and ending a count, what a click, a click on a mark and a right click do
// to the shown image's marks, and the full-screen panels.
import type { ReactNode } from 'react';
import type { Box, TrainingImage } from '../../project/types';

export interface TrainingCounterOptions {
  image: TrainingImage | null;
  activeLabelId: string | null;
  onActiveLabel: (labelId: string) => void;
  /** Counting starts: the host drops its waiting shape and selection and goes full screen. */
  onStart: () => void;
  /** Counting ends: the host leaves full screen. */
  onEnd: () => void;
}

export interface TrainingCounter {
  /** The quick counter is offered in this build. */
  available: boolean;
  counting: boolean;
  start: () => void;
  stop: () => void;
  toggle: () => void;
  pointSize: number | undefined;
  onPoint: ((box: Box) => void) | undefined;
  onPointHit: ((id: string) => void) | undefined;
  onPointRemove: ((id: string) => void) | undefined;
  /** The head-up panel while counting. */
  hud: ReactNode | null;
  /** The full-screen tally while not counting. */
  tally: ReactNode | null;
  /** The set-up dialog when open. */
  dialog: ReactNode | null;
}

export function useTrainingCounter(_options: TrainingCounterOptions): TrainingCounter {
  return {
    available: false,
    counting: false,
    start: () => undefined,
    stop: () => undefined,
    toggle: () => undefined,
    pointSize: undefined,
    onPoint: undefined,
    onPointHit: undefined,
    onPointRemove: undefined,
    hud: null,
    tally: null,
    dialog: null,
  };
}
