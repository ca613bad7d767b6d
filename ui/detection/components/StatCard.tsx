// A key figure on a card: a muted label (with an optional colour dot), the
// value in large figures and an optional detail line.
import type { CSSProperties, ReactNode } from 'react';
import { ColorDot } from './ColorDot';
import './atoms.css';

export interface StatCardProps {
  label: ReactNode;
  value: ReactNode;
  detail?: ReactNode;
  color?: string;
  style?: CSSProperties;
}

export function StatCard({ label, value, detail, color, style }: StatCardProps) {
  return (
    <div className="stat-card" style={style}>
      <div className="stat-card-label">
        {color && <ColorDot color={color} size={8} round />}
        <span className="ellipsis" title={typeof label === 'string' ? label : undefined}>
          {label}
        </span>
      </div>
      <div className="stat-card-value">{value}</div>
      {detail !== undefined && detail !== null && detail !== false && <div className="stat-card-detail">{detail}</div>}
    </div>
  );
}
