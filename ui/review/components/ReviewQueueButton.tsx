// The batch header's entry to the confidence review queue, with the number
// of detections that wait for a decision.
import type { Analysis } from '../../project/types';
import { formatInt } from '../../shell/format';
import { Icon } from '../../shell/components';
import { countQueuePending, queueThreshold } from '../reviewQueue';
import './ReviewQueue.css';

export interface ReviewQueueButtonProps {
  analysis: Pick<Analysis, 'images'>;
  onOpen: () => void;
}

export function ReviewQueueButton({ analysis, onOpen }: ReviewQueueButtonProps) {
  const pending = countQueuePending(analysis, queueThreshold);
  const percent = Math.round(queueThreshold * 100);
  return (
    <button
      type="button"
      className="btn btn-sm rq-open"
      title={`Revisar primero las detecciones con confianza menor a ${percent} % (o sin dato), con atajos para aceptar, rechazar o reetiquetar`}
      onClick={onOpen}
    >
      <Icon name="eye" size={14} />
      Cola por confianza
      {pending > 0 && <span className="rq-pill">{formatInt(pending)}</span>}
    </button>
  );
}
