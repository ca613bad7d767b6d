// Descriptive cross table of the metric by two data fields: mean ± SD (n)
// per cell, a faint dash where no image has both values.
import { useMemo } from 'react';
import type { Project } from '../../project/types';
import { formatStat } from '../comparison';
import { crossTable, type GroupMetric } from '../grouping';
import type { AnalysisStats } from '../../project/metrics';

export interface GroupCrossTableProps {
  stats: Pick<AnalysisStats, 'rows'>;
  project: Pick<Project, 'pixelSizeUm'>;
  rowField: string;
  colField: string;
  metric: GroupMetric;
}

export function GroupCrossTable({ stats, project, rowField, colField, metric }: GroupCrossTableProps) {
  const table = useMemo(() => crossTable(stats, project, rowField, colField, metric), [stats, project, rowField, colField, metric]);
  return (
    <div className="group-cross">
      <div className="muted group-cross-caption">
        Media ± DE (n) por {rowField} × {colField}. Descriptivo: la prueba se hace sobre «{rowField}».
      </div>
      <div className="group-cross-scroll">
        <table className="table" aria-label={`${rowField} por ${colField}`}>
          <thead>
            <tr>
              <th>
                {rowField} \ {colField}
              </th>
              {table.cols.map((c) => (
                <th key={c} className="r">
                  {c}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {table.rows.map((r) => (
              <tr key={r}>
                <td>{r}</td>
                {table.cols.map((c) => {
                  const cell = table.cell(r, c);
                  return (
                    <td key={c} className="r num">
                      {cell.n === 0 ? (
                        <span className="faint">—</span>
                      ) : (
                        `${formatStat(cell.mean)} ± ${formatStat(cell.sd)} (${cell.n})`
                      )}
                    </td>
                  );
                })}
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </div>
  );
}
