// The pieces of a batch's image grid: the import progress and one card per
// image. A card is redrawn only when its own image record, its removability
// or the project change, so a batch of hundreds stays cheap while a run
// updates one image at a time.
import { memo } from 'react';
import type { AnalysisImage } from '../../project/types';
import { Icon, MiddleCut } from '../../shell/components';
import { formatInt, pluralize } from '../../shell/format';
import { liveDetections } from '../analysisRecords';
import { canOpenImage, cardWorkText, countCorrections } from '../batchPanel';
import type { ImageWork } from '../detectImage';
import { lostAllDetections } from '../imageIssues';
import { ImageStatus } from './ImageStatus';
import { ImageThumbnail } from './ImageThumbnail';

export interface BatchImportProgressProps {
  done: number;
  total: number;
  inline?: boolean;
}

export function BatchImportProgress({ done, total, inline = false }: BatchImportProgressProps) {
  return (
    <div className={inline ? 'batch-import inline' : 'batch-import'} role="status">
      <span className="muted">
        Importando {formatInt(done)} / {formatInt(total)}…
      </span>
      <div className="progress">
        <div style={{ width: `${(done / Math.max(1, total)) * 100}%` }} />
      </div>
    </div>
  );
}

export interface BatchImageCardProps {
  projectId: string;
  image: AnalysisImage;
  removable: boolean;
  /** How far the image's detection has got while it runs. */
  work?: ImageWork;
  /** Called with the image's id. */
  onOpen: (imageId: string) => void;
  /** Called with the image's id. */
  onRemove: (imageId: string) => void;
}

function cardClass(image: AnalysisImage, openable: boolean): string {
  const classes = ['batch-card'];
  if (image.status === 'running') classes.push('running');
  if (image.status === 'error') classes.push('error');
  if (lostAllDetections(image)) classes.push('lost');
  if (openable) classes.push('openable');
  return classes.join(' ');
}

function BatchImageCardView({ projectId, image, removable, work, onOpen, onRemove }: BatchImageCardProps) {
  const workText = image.status === 'running' ? cardWorkText(work) : null;
  const openable = canOpenImage(image);
  const corrections = countCorrections(image);
  const tooltip = image.error ? `${image.name}\n${image.error}` : image.name;
  const open = () => {
    if (openable) onOpen(image.id);
  };
  return (
    <div
      className={cardClass(image, openable)}
      title={tooltip}
      role={openable ? 'button' : undefined}
      tabIndex={openable ? 0 : undefined}
      aria-label={image.name}
      data-status={image.status}
      onClick={open}
      onKeyDown={(e) => {
        if (openable && e.target === e.currentTarget && (e.key === 'Enter' || e.key === ' ')) {
          e.preventDefault();
          open();
        }
      }}
    >
      <ImageThumbnail
        projectId={projectId}
        imageId={image.id}
        size="100%"
        style={{ height: 'auto', aspectRatio: '1', opacity: image.status === 'pending' ? 0.6 : 1 }}
      />
      <MiddleCut text={image.name} className="batch-card-name" title={false} />
      <div className="batch-card-meta">
        <ImageStatus image={image} />
        {image.status === 'done' && (
          <span className="num">
            {formatInt(liveDetections(image).length)} <span className="muted">cél.</span>
          </span>
        )}
        {corrections > 0 && (
          <span className="batch-card-fixes" title={`${pluralize(corrections, 'corrección', 'correcciones')} a mano en esta imagen`}>
            <Icon name="edit" size={11} />
            {formatInt(corrections)}
          </span>
        )}
        {image.reference?.complete && (
          <span className="batch-card-ref" title="Conteo de referencia completo: cuenta para la precisión en Resultados">
            Ref
          </span>
        )}
        {image.sentToTraining && (
          <span className="batch-card-sent" title="Enviada a entrenamiento">
            <Icon name="send" size={11} />
          </span>
        )}
      </div>
      {workText && <div className={work?.retry ? 'batch-card-work waiting num' : 'batch-card-work num'}>{workText}</div>}
      {removable && (
        <button
          type="button"
          className="btn btn-icon btn-sm batch-card-remove"
          aria-label="Quitar del lote"
          title="Quitar del lote"
          onClick={(e) => {
            e.stopPropagation();
            onRemove(image.id);
          }}
        >
          <Icon name="close" size={12} />
        </button>
      )}
    </div>
  );
}

export const BatchImageCard = memo(
  BatchImageCardView,
  (a, b) => a.image === b.image && a.removable === b.removable && a.projectId === b.projectId && a.work === b.work,
);
