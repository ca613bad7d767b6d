// One import of training images at a time, with its progress for the screen:
// nothing, or {done, total} while it runs. A request while one runs (files
// dropped meanwhile) is refused with a note, never dropped silently. After
// an import the first new image goes to the callback; an import that fails
// as a whole leaves the project as it was and says so.

import { useCallback, useRef, useState } from 'react';
import { appStore, errorText } from '../project/appStore';
import type { TrainingImage } from '../project/types';
import { pacedProgress } from '../shell/pacedProgress';

export interface ImportProgress {
  done: number;
  total: number;
}

export type ImportRun = (onProgress: (done: number, total: number) => void) => Promise<TrainingImage[]>;

export function useImportProgress(onFirstImage?: (imageId: string) => void): {
  progress: ImportProgress | null;
  run: (task: ImportRun, failureText: string) => Promise<void>;
} {
  const [progress, setProgress] = useState<ImportProgress | null>(null);
  const running = useRef(false);
  const latest = useRef(onFirstImage);
  latest.current = onFirstImage;

  const run = useCallback(async (task: ImportRun, failureText: string) => {
    if (running.current) {
      appStore.getState().toast(IMPORT_BUSY_TEXT, 'info');
      return;
    }
    running.current = true;
    setProgress({ done: 0, total: 0 });
    // A few changes a second on screen, not one per image.
    const paced = pacedProgress((done, total) => setProgress({ done, total }));
    try {
      const added = await task(paced.report);
      if (added.length > 0) latest.current?.(added[0].id);
    } catch (err) {
      appStore.getState().toast(`${failureText}: ${errorText(err)}`, 'error');
    } finally {
      paced.cancel();
      running.current = false;
      setProgress(null);
    }
  }, []);

  return { progress, run };
}

/** The failure texts of the two kinds of import. */
export const IMPORT_FAILED_TEXT = 'No se pudieron importar las imágenes';
export const SAMPLES_FAILED_TEXT = 'No se pudieron crear las imágenes de ejemplo';
/** A second import asked for while one runs. */
export const IMPORT_BUSY_TEXT = 'Todavía se están importando imágenes: agregá las demás cuando termine.';
