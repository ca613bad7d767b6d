// Counts per image and label, sortable by any column, with a footer of
// totals, means and deviations that stays in view while the rows scroll. A
// long table draws only the rows in and near its view.
import { useMemo, useState, type UIEvent } from 'react';
import { ColorDot } from '../../detection/components/ColorDot';
import { ImageStatus } from '../../detection/components/ImageStatus';
import { hasIssues } from '../../detection/imageIssues';
import { Icon, MiddleCut } from '../../shell/components';
import { formatDecimal, formatInt } from '../../shell/format';
import type { AnalysisStats } from '../../project/metrics';
import {
  NAME_COLUMN,
  nextSort,
  sortRows,
  TABLE_ROW_HEIGHT,
  TABLE_VIEW_HEIGHT,
  TABLE_WINDOW_FROM,
  tableWindow,
  TOTAL_COLUMN,
  type SortState,
} from '../resultsTab';

export interface PerImageTableProps {
  stats: AnalysisStats;
  onOpenImage?: (imageId: string) => void;
}

export function PerImageTable({ stats, onOpenImage }: PerImageTableProps) {
  const [sort, setSort] = useState<SortState>(null);
  const rows = useMemo(() => sortRows(stats.rows, sort), [stats.rows, sort]);
  // The first row in view, in whole rows, so scrolling within a row draws nothing new.
  const [topRow, setTopRow] = useState(0);
  const view = tableWindow(rows.length, topRow * TABLE_ROW_HEIGHT);
  const windowed = rows.length >= TABLE_WINDOW_FROM;
  const onScroll = (e: UIEvent<HTMLDivElement>) => setTopRow(Math.floor(e.currentTarget.scrollTop / TABLE_ROW_HEIGHT));
  const columns = stats.labels.length + 2;
  const header = (key: string, caption: React.ReactNode, right: boolean) => {
    const active = sort?.key === key ? sort.dir : null;
    return (
      <th
        key={key}
        className={right ? 'r' : undefined}
        aria-sort={active === 'asc' ? 'ascending' : active === 'desc' ? 'descending' : 'none'}
      >
        <button type="button" className="results-sort" onClick={() => setSort((s) => nextSort(s, key))}>
          {caption}
          {active && (
            <Icon name="chevronDown" size={11} style={active === 'asc' ? { transform: 'rotate(180deg)' } : undefined} />
          )}
        </button>
      </th>
    );
  };
  const count = (n: number) => <span className={n === 0 ? 'faint' : undefined}>{formatInt(n)}</span>;

  return (
    <div className="results-table-scroll" style={{ maxHeight: TABLE_VIEW_HEIGHT }} onScroll={onScroll}>
      <table className={windowed ? 'table results-table windowed' : 'table results-table'} aria-rowcount={rows.length + 4}>
        <thead>
          <tr>
            {header(NAME_COLUMN, 'Imagen', false)}
            {stats.labels.map((label) =>
              header(
                label.id,
                <>
                  <ColorDot color={label.color} size={8} round /> {label.name}
                </>,
                true,
              ),
            )}
            {header(TOTAL_COLUMN, 'Total', true)}
          </tr>
        </thead>
        <tbody>
          {view.before > 0 && <SpacerRow height={view.before} columns={columns} />}
          {rows.slice(view.first, view.last).map((row, i) => (
            <tr
              key={row.image.id}
              className="clickable"
              title="Abrir la imagen con sus detecciones"
              aria-rowindex={view.first + i + 2}
              onClick={() => onOpenImage?.(row.image.id)}
            >
              <td className="results-name-cell">
                <span className="results-name-line">
                  <MiddleCut text={row.image.name} />
                  {hasIssues(row.image) && <ImageStatus image={row.image} compact />}
                </span>
              </td>
              {stats.labels.map((label) => (
                <td key={label.id} className="r num">
                  {count(row.counts[label.id] ?? 0)}
                </td>
              ))}
              <td className="r num">
                <b>{formatInt(row.total)}</b>
              </td>
            </tr>
          ))}
          {view.after > 0 && <SpacerRow height={view.after} columns={columns} />}
        </tbody>
        <tfoot>
          <tr>
            <td>Total</td>
            {stats.byLabel.map((s) => (
              <td key={s.label.id} className="r num">
                {formatInt(s.total)}
              </td>
            ))}
            <td className="r num">{formatInt(stats.total)}</td>
          </tr>
          <tr>
            <td>Promedio</td>
            {stats.byLabel.map((s) => (
              <td key={s.label.id} className="r num">
                {formatDecimal(s.mean)}
              </td>
            ))}
            <td className="r num">{formatDecimal(stats.totalMean)}</td>
          </tr>
          <tr>
            <td>Desvío</td>
            {stats.byLabel.map((s) => (
              <td key={s.label.id} className="r num">
                {formatDecimal(s.sd)}
              </td>
            ))}
            <td className="r num">{formatDecimal(stats.totalSd)}</td>
          </tr>
        </tfoot>
      </table>
    </div>
  );
}

/** Stands for the rows of a windowed table that are not drawn, keeping the scroll height. */
function SpacerRow({ height, columns }: { height: number; columns: number }) {
  return (
    <tr className="results-table-spacer" aria-hidden="true" style={{ height }}>
      <td colSpan={columns} />
    </tr>
  );
}
