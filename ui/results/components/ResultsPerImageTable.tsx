// Counts per image and label, sortable by any column, with a footer of
// totals, means and deviations that stays in view while the rows scroll. A
// long table draws only the rows in and near its view. The header and the
// footer sit outside the box the rows scroll in, rather than stuck to its
// edges: WebKitGTK gives a scrolling box with stuck cells compositing layers
// of its own, and every frame after it costs several times more to draw.
// The three parts share fixed column widths, so they line up; to
// assistive technology they are one table.
import { useMemo, useState, type UIEvent } from 'react';
import { ColorDot } from '../../detection/components/ColorDot';
import { Icon } from '../../shell/components';
import { formatDecimal, formatInt } from '../../shell/format';
import type { AnalysisStats } from '../metrics';
import {
  NAME_COLUMN,
  nextSort,
  sortRows,
  TABLE_COUNT_COLUMN_PX,
  TABLE_NAME_COLUMN_MIN_PX,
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
        role="columnheader"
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
  // The same columns in each of the three parts.
  const minWidth = TABLE_NAME_COLUMN_MIN_PX + (columns - 1) * TABLE_COUNT_COLUMN_PX;
  const part = (children: React.ReactNode) => (
    <table className="table" role="presentation" style={{ minWidth }}>
      <colgroup>
        <col />
        {Array.from({ length: columns - 1 }, (_, i) => (
          <col key={i} style={{ width: TABLE_COUNT_COLUMN_PX }} />
        ))}
      </colgroup>
      {children}
    </table>
  );
  // The footer: totals, means and deviations of every label and of all.
  const footer: [string, (s: AnalysisStats['byLabel'][number]) => string, string][] = [
    ['Total', (s) => formatInt(s.total), formatInt(stats.total)],
    ['Promedio', (s) => formatDecimal(s.mean), formatDecimal(stats.totalMean)],
    ['Desvío', (s) => formatDecimal(s.sd), formatDecimal(stats.totalSd)],
  ];

  return (
    <div className={windowed ? 'results-table windowed' : 'results-table'} role="table" aria-label="Conteo por imagen" aria-rowcount={rows.length + 4}>
      <div className="results-table-head">
        {part(
          <thead role="rowgroup">
            <tr role="row">
              {header(NAME_COLUMN, 'Imagen', false)}
              {stats.labels.map((label) =>
                header(
                  label.id,
                  <>
                    <ColorDot color={label.color} size={8} round /> <span className="ellipsis">{label.name}</span>
                  </>,
                  true,
                ),
              )}
              {header(TOTAL_COLUMN, 'Total', true)}
            </tr>
          </thead>,
        )}
      </div>
      <div className="results-table-scroll" style={{ maxHeight: TABLE_VIEW_HEIGHT }} onScroll={onScroll}>
        {part(
          <tbody role="rowgroup">
            {view.before > 0 && <SpacerRow height={view.before} columns={columns} />}
            {rows.slice(view.first, view.last).map((row, i) => (
              <tr
                key={row.image.id}
                role="row"
                className="clickable"
                title="Abrir la imagen con sus detecciones"
                aria-rowindex={view.first + i + 2}
                onClick={() => onOpenImage?.(row.image.id)}
              >
                <td role="cell" className="results-name-cell ellipsis">
                  {row.image.name}
                </td>
                {stats.labels.map((label) => (
                  <td key={label.id} role="cell" className="r num">
                    {count(row.counts[label.id] ?? 0)}
                  </td>
                ))}
                <td role="cell" className="r num">
                  <b>{formatInt(row.total)}</b>
                </td>
              </tr>
            ))}
            {view.after > 0 && <SpacerRow height={view.after} columns={columns} />}
          </tbody>,
        )}
      </div>
      <div className="results-table-foot">
        {part(
          <tfoot role="rowgroup">
            {footer.map(([caption, value, all]) => (
              <tr key={caption} role="row">
                <td role="rowheader">{caption}</td>
                {stats.byLabel.map((s) => (
                  <td key={s.label.id} role="cell" className="r num">
                    {value(s)}
                  </td>
                ))}
                <td role="cell" className="r num">
                  {all}
                </td>
              </tr>
            ))}
          </tfoot>,
        )}
      </div>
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
