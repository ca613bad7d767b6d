// The training images column: one row per image with its thumbnail and
// number of examples, removal behind a confirmation, and the import of more
// images by the file dialog or by dropping files anywhere on the panel.
import { useState } from 'react';
import { appStore } from '../../project/appStore';
import type { TrainingImage } from '../../project/types';
import { ConfirmDialog, Icon } from '../../shell/components';
import { formatInt, pluralize } from '../../shell/format';
import { ImageDropZone } from '../../detection/components/ImageDropZone';
import { ImageThumbnail } from '../../detection/components/ImageThumbnail';
import { useFileDrop } from '../../detection/components/useFileDrop';
import type { ImageSource } from '../../images/importImages';
import { importTrainingImages, removeTrainingImage } from '../training';
import { IMPORT_FAILED_TEXT, useImportProgress, type ImportProgress } from '../useImportProgress';
import './TrainingWorkspace.css';

const examplesText = (n: number) => pluralize(n, 'ejemplo', 'ejemplos');

/** A spinner, "Importando <done> de <total>" and a bar. */
export function TrainingImportProgress({ progress }: { progress: ImportProgress }) {
  const { done, total } = progress;
  return (
    <div className="training-import-progress" role="status">
      <div className="training-import-line">
        <span className="spinner" aria-hidden="true" />
        <span>
          Importando {total === 0 ? '…' : `${formatInt(done)} de ${formatInt(total)}`}
        </span>
      </div>
      <div className="progress">
        <div style={{ width: `${total > 0 ? (done / total) * 100 : 0}%` }} />
      </div>
    </div>
  );
}

export interface TrainingImageListProps {
  selectedId: string | null;
  onSelect: (imageId: string) => void;
}

export function TrainingImageList({ selectedId, onSelect }: TrainingImageListProps) {
  const project = appStore((s) => s.project);
  const images = project?.trainingImages ?? [];
  const [removing, setRemoving] = useState<TrainingImage | null>(null);
  const { progress, run } = useImportProgress(onSelect);
  const add = (sources: ImageSource[]) => void run((p) => importTrainingImages(sources, p), IMPORT_FAILED_TEXT);
  const { over, handlers } = useFileDrop(add);

  const confirmRemove = (image: TrainingImage) => {
    const index = images.findIndex((i) => i.id === image.id);
    if (image.id === selectedId) {
      const next = images[index + 1] ?? images[index - 1];
      if (next) onSelect(next.id);
    }
    void removeTrainingImage(image.id);
  };

  return (
    <section className={`panel training-images${over ? ' is-drop-over' : ''}`} aria-label="Imágenes" {...handlers}>
      <div className="panel-head">
        <span className="panel-title">Imágenes</span>
        <span className="muted num">{formatInt(images.length)}</span>
      </div>
      <div className="scroll training-images-list">
        {images.length === 0 && !progress && <div className="muted training-empty-line">Todavía no hay imágenes.</div>}
        {images.map((image) => {
          const n = image.marks.length;
          return (
            <div key={image.id} className="training-image-row">
              <button
                type="button"
                className="list-row"
                aria-selected={image.id === selectedId}
                onClick={() => onSelect(image.id)}
              >
                <ImageThumbnail projectId={project?.id} imageId={image.id} size={40} />
                <span className="training-image-text">
                  <span className="ellipsis training-image-name" title={image.name}>
                    {image.name}
                  </span>
                  <span className="faint training-image-sub">
                    {n > 0 ? examplesText(n) : 'Sin ejemplos'}
                    {image.fromAnalysisId ? ' · de análisis' : ''}
                  </span>
                </span>
              </button>
              <button
                type="button"
                className="btn btn-ghost btn-icon training-row-action"
                title="Quitar imagen"
                aria-label={`Quitar ${image.name}`}
                onClick={() => setRemoving(image)}
              >
                <Icon name="trash" size={14} />
              </button>
            </div>
          );
        })}
      </div>
      <ImageDropZone onSources={add} disabled={progress !== null} busy={progress ? <TrainingImportProgress progress={progress} /> : undefined} />
      {removing && (
        <ConfirmDialog
          title="Quitar imagen"
          danger
          confirmLabel="Quitar"
          body={`Se quita ${removing.name} del entrenamiento${removing.marks.length > 0 ? ` junto con sus ${examplesText(removing.marks.length)}` : ''}. Esta acción no se puede deshacer.`}
          onConfirm={() => confirmRemove(removing)}
          onClose={() => setRemoving(null)}
        />
      )}
    </section>
  );
}
