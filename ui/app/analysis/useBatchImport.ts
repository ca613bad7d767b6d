// Adding image files to a batch: the refusal when the analysis takes no
// images now, then the import into the project's image store with its
// progress, the append as pending images (wells guessed from the file
// names), and the toast for the files that failed.

import { useCallback, useState } from 'react';
import { appStore, errorText } from '../../project/appStore';
import { importImages, type ImageSource } from '../../images/importImages';
import { pacedProgress } from '../../shell/pacedProgress';
import { withGuessedPlate } from '../../results/plate';
import { addImagesRefusal, appendAnalysisImages } from '../../detection/analysisRecords';
import { importFailureText } from '../../detection/batchPanel';

export interface ImportProgress {
  done: number;
  total: number;
}

export function useBatchImport(analysisId: string): {
  progress: ImportProgress | null;
  addImages: (sources: readonly ImageSource[]) => Promise<void>;
} {
  const [progress, setProgress] = useState<ImportProgress | null>(null);

  const addImages = useCallback(
    async (sources: readonly ImageSource[]) => {
      const state = appStore.getState();
      const project = state.project;
      if (!project) return;
      const analysis = project.analyses.find((a) => a.id === analysisId);
      const runningThis = state.runner.active && state.runner.analysisId === analysisId;
      const refusal = addImagesRefusal(analysis, runningThis);
      if (refusal !== null) {
        state.toast(refusal, 'error');
        return;
      }
      if (sources.length === 0) return;
      const projectId = project.id;
      const root = state.settings.projectsDir;
      setProgress({ done: 0, total: sources.length });
      // A few changes a second on screen, not one per image.
      const paced = pacedProgress((done, total) => setProgress({ done, total }));
      try {
        const result = await state.trackImageImport(analysisId, async () => {
          const imported = await importImages(root, projectId, sources, paced.report);
          // Appended while the import still counts, so no run starts in between.
          if (imported.images.length > 0) await appendAnalysisImages(projectId, analysisId, imported.images, withGuessedPlate);
          return imported;
        });
        if (result.errors.length > 0) appStore.getState().toast(importFailureText(result.errors), 'error');
        for (const note of result.notes ?? []) appStore.getState().toast(note, 'info');
      } catch (err) {
        appStore.getState().toast(errorText(err), 'error');
      } finally {
        paced.cancel();
        setProgress(null);
      }
    },
    [analysisId],
  );

  return { progress, addImages };
}
