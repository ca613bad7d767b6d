// What the workspace shows in place of the canvas while the project has no
// training image: how to start, a drop zone, and the program's own sample
// images to try marking without pictures of one's own.
import { EmptyState } from '../../shell/components';
import { ImageDropZone } from '../../detection/components/ImageDropZone';
import { useFileDrop } from '../../detection/components/useFileDrop';
import type { ImageSource } from '../../images/importImages';
import { importSampleImages } from '../sampleImages';
import { importTrainingImages } from '../training';
import { IMPORT_FAILED_TEXT, SAMPLES_FAILED_TEXT, useImportProgress } from '../useImportProgress';
import { TrainingImportProgress } from './TrainingWorkspaceImages';
import './TrainingWorkspace.css';

export function TrainingImporter({ onFirstImage }: { onFirstImage: (imageId: string) => void }) {
  const { progress, run } = useImportProgress(onFirstImage);
  const add = (sources: ImageSource[]) => void run((p) => importTrainingImages(sources, p), IMPORT_FAILED_TEXT);
  // Files dropped beside the zone, or on it while it is busy, are not lost.
  const { handlers } = useFileDrop(add);
  return (
    <div className="training-importer" {...handlers}>
      <EmptyState
        icon="images"
        title="Agregá fotos para marcar ejemplos"
        body="Marcá algunas células de cada tipo en unas pocas fotos. Con 5 o más ejemplos por etiqueta la IA ya tiene una buena referencia. Acepta PNG, JPG y TIFF."
        action={
          <div className="training-importer-actions">
            <ImageDropZone
              onSources={add}
              hint="o arrastrá muchas a la vez"
              style={{ width: 320, minHeight: 84 }}
              disabled={progress !== null}
              busy={progress ? <TrainingImportProgress progress={progress} /> : undefined}
            />
            <button
              type="button"
              className="btn btn-sm"
              disabled={progress !== null}
              onClick={() => void run(importSampleImages, SAMPLES_FAILED_TEXT)}
            >
              Usar imágenes de ejemplo
            </button>
          </div>
        }
      />
    </div>
  );
}
