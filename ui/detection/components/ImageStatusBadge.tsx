// An analysed image's status: a spinner, warning, check or dot, then its text.
import type { AnalysisImageStatus } from '../../project/types';
import { Icon } from '../../shell/components';
import { imageStatusTexts } from '../analysisRecords';
import './atoms.css';

export interface ImageStatusBadgeProps {
  status: AnalysisImageStatus;
  compact?: boolean;
  title?: string;
}

export function ImageStatusBadge({ status, compact = false, title }: ImageStatusBadgeProps) {
  const entry = imageStatusTexts[status];
  const color = status === 'pending' ? 'var(--muted)' : `var(--${entry.color})`;
  return (
    <span className="status-badge" style={{ color }} title={title} aria-label={compact ? entry.text : undefined}>
      {status === 'running' && <span className="spinner" aria-hidden="true" />}
      {status === 'error' && <Icon name="warning" size={12} />}
      {status === 'done' && <Icon name="check" size={12} />}
      {status === 'pending' && <span className="dot" aria-hidden="true" />}
      {!compact && <span>{entry.text}</span>}
    </span>
  );
}
