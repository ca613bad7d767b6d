// The training images column: one row per image with its thumbnail and
// number of examples, removal behind a confirmation, and the import of more
// images by the file dialog or by dropping files anywhere on the panel.
// Only the rows in and near the visible part are made, and a row is made
// again only when its image changes, so a list of hundreds of images follows
// an import or a save at once.
import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { appStore } from '../../project/appStore';
import type { TrainingImage } from '../../project/types';
import { ConfirmDialog, Icon, MiddleCut } from '../../shell/components';
import { formatInt, pluralize } from '../../shell/format';
import { ImageDropZone } from '../../detection/components/ImageDropZone';
import { ImageThumbnail } from '../../detection/components/ImageThumbnail';
import { useFileDrop } from '../../detection/components/useFileDrop';
import type { ImageSource } from '../../images/importImages';
import { rowOffsets, visibleRows } from '../listWindow';
import { useListViewport } from '../useListViewport';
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

/** A row's height before one was measured: a 40-pixel thumbnail and its padding. */
const GUESSED_ROW_HEIGHT = 52;

interface TrainingImageRowProps {
  image: TrainingImage;
  projectId: string | undefined;
  selected: boolean;
  onSelect: (imageId: string) => void;
  onRemove: (image: TrainingImage) => void;
}

const TrainingImageRow = memo(function TrainingImageRow({ image, projectId, selected, onSelect, onRemove }: TrainingImageRowProps) {
  const n = image.marks.length;
  return (
    <div className="training-image-row">
      <button type="button" className="list-row" aria-selected={selected} onClick={() => onSelect(image.id)}>
        <ImageThumbnail projectId={projectId} imageId={image.id} size={40} />
        <span className="training-image-text">
          <MiddleCut text={image.name} className="training-image-name" />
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
        onClick={() => onRemove(image)}
      >
        <Icon name="trash" size={14} />
      </button>
    </div>
  );
});

export interface TrainingImageListProps {
  selectedId: string | null;
  onSelect: (imageId: string) => void;
}

export function TrainingImageList({ selectedId, onSelect }: TrainingImageListProps) {
  const project = appStore((s) => s.project);
  const projectId = project?.id;
  const images = useMemo(() => project?.trainingImages ?? [], [project?.trainingImages]);
  const [removing, setRemoving] = useState<TrainingImage | null>(null);
  const { progress, run } = useImportProgress(onSelect);
  const add = (sources: ImageSource[]) => void run((p) => importTrainingImages(sources, p), IMPORT_FAILED_TEXT);
  const { over, handlers } = useFileDrop(add);

  // The rows keep one select callback, whatever the parent passes on each render.
  const latestSelect = useRef(onSelect);
  latestSelect.current = onSelect;
  const select = useCallback((imageId: string) => latestSelect.current(imageId), []);

  const { listRef, scrollTop, viewport, onScroll } = useListViewport<HTMLDivElement>();
  const [rowHeight, setRowHeight] = useState(GUESSED_ROW_HEIGHT);
  const offsets = useMemo(() => rowOffsets(images.length, () => rowHeight), [images.length, rowHeight]);
  const { start, end } = visibleRows(offsets, scrollTop, viewport);

  // The real height of a row once one is made, read when the engine lays it
  // out anyway (a resize observer's call) rather than forcing a layout.
  const hasRows = end > start;
  useEffect(() => {
    const row = listRef.current?.querySelector<HTMLElement>('.training-image-row');
    if (!row || typeof ResizeObserver === 'undefined') return undefined;
    const observer = new ResizeObserver(() => {
      if (row.offsetHeight) setRowHeight(row.offsetHeight);
    });
    observer.observe(row);
    return () => observer.disconnect();
  }, [listRef, hasRows]);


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
      <div className="scroll training-images-list" ref={listRef} onScroll={onScroll}>
        {images.length === 0 && !progress && <div className="muted training-empty-line">Todavía no hay imágenes.</div>}
        {start > 0 && <div aria-hidden="true" style={{ height: offsets[start] }} />}
        {images.slice(start, end).map((image) => (
          <TrainingImageRow
            key={image.id}
            image={image}
            projectId={projectId}
            selected={image.id === selectedId}
            onSelect={select}
            onRemove={setRemoving}
          />
        ))}
        {end < images.length && <div aria-hidden="true" style={{ height: offsets[images.length] - offsets[end] }} />}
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
