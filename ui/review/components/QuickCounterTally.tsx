// The floating tally at the top-right of the canvas: a title with the sum,
// then one button per label with its colour, name, count and key. The
// quick counter's head-up panel uses it, and the hosts show it as their
// full-screen tally when not counting.
import type { ReactNode } from 'react';
import { formatInt } from '../../shell/format';
import { ColorDot } from '../../detection/components/ColorDot';
import './QuickCounter.css';

export interface TallyRow {
  id: string;
  name: string;
  color: string;
  count: number;
  /** The digit shown on the row's key cap. */
  key?: string;
}

export interface QuickCounterTallyProps {
  title: string;
  rows: readonly TallyRow[];
  activeId: string | null;
  onPick: (id: string) => void;
  footer?: ReactNode;
}

export function QuickCounterTally({ title, rows, activeId, onPick, footer }: QuickCounterTallyProps) {
  const total = rows.reduce((sum, r) => sum + r.count, 0);
  return (
    <div className="qc-tally" onPointerDown={(e) => e.stopPropagation()}>
      <div className="qc-tally-head">
        <span>{title}</span>
        <span className="qc-tally-total">{formatInt(total)}</span>
      </div>
      <div className="qc-tally-rows">
        {rows.map((row) => {
          const active = row.id === activeId;
          return (
            <button
              key={row.id}
              type="button"
              className={active ? 'qc-tally-row active' : 'qc-tally-row'}
              style={active ? { boxShadow: `inset 3px 0 0 ${row.color}` } : undefined}
              title={`Usar «${row.name}»${row.key ? ` (${row.key})` : ''}`}
              aria-pressed={active}
              onClick={() => onPick(row.id)}
            >
              <ColorDot color={row.color} round />
              <span className="qc-tally-name">{row.name}</span>
              <span className="qc-tally-count">{formatInt(row.count)}</span>
              <kbd className="qc-key" style={row.key ? undefined : { visibility: 'hidden' }}>
                {row.key ?? '0'}
              </kbd>
            </button>
          );
        })}
      </div>
      {footer}
    </div>
  );
}
