// What the review queue shows once its visible queue is empty: an empty
// queue from the start, or the end of the work with this visit's tally.
import { Icon } from '../../shell/components';
import { pluralize } from '../../shell/format';
import type { TallyKind } from '../reviewQueue';
import './ReviewQueue.css';

export interface QueueEndStateProps {
  /** Decisions of this visit by kind; none taken means nothing was there to review. */
  counts: Record<TallyKind, number>;
  decided: boolean;
  canUndo: boolean;
  onUndo: () => void;
  onBack: () => void;
  onResults: () => void;
}

export function TallyLines({ counts }: { counts: Record<TallyKind, number> }) {
  return (
    <ul className="rq-tally">
      <li>{pluralize(counts.accepted, 'aceptada', 'aceptadas')}</li>
      <li>{pluralize(counts.rejected, 'rechazada', 'rechazadas')}</li>
      <li>{pluralize(counts.relabeled, 'reetiquetada', 'reetiquetadas')}</li>
    </ul>
  );
}

export function QueueEndState({ counts, decided, canUndo, onUndo, onBack, onResults }: QueueEndStateProps) {
  return (
    <div className="rq-end">
      <div className="rq-end-icon">
        <Icon name="check" size={22} />
      </div>
      {decided ? (
        <>
          <h2>Cola terminada</h2>
          <p>
            Revisaste todas las detecciones dudosas con estos filtros. Los cambios ya cuentan en los resultados y quedaron en el registro de auditoría.
          </p>
          <TallyLines counts={counts} />
        </>
      ) : (
        <>
          <h2>No hay detecciones para revisar con estos filtros</h2>
          <p>Subí el umbral de confianza, incluí las detecciones sin confianza o apagá «Solo sin revisar» para ver más.</p>
        </>
      )}
      <div className="rq-end-actions">
        {canUndo && (
          <button type="button" className="btn" onClick={onUndo}>
            <Icon name="undo" size={14} />
            Deshacer la última
          </button>
        )}
        <button type="button" className="btn" onClick={onBack}>
          Volver al lote
        </button>
        <button type="button" className="btn btn-primary" onClick={onResults}>
          Ver resultados
        </button>
      </div>
    </div>
  );
}
