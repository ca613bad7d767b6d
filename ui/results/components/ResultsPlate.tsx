// The analysis's plate as a read-only heat map with its per-well table; a
// well or a row opens the well's first image that can be opened. A long
// table of wells draws only the rows in and near its view.
import { useMemo, useState } from 'react';
import { ColorDot } from '../../detection/components/ColorDot';
import { formatInt, MISSING } from '../../shell/format';
import { NO_LABEL_ID, type AnalysisStats } from '../metrics';
import { aggregateWellsOfRows, formatMetricValue, wellMetricValue, type PlateMetric, type WellAggregate } from '../plate';
import { sortedWells, TABLE_ROW_HEIGHT, TABLE_WINDOW_FROM, tableWindow, wellImagesText } from '../resultsTab';
import { SpacerRow } from './ResultsPerImageTable';
import { SectionCard } from './charts';
import { PlateGrid } from './PlateGrid';
import { PlateMetricPicker } from './PlateMap';

export interface PlateSectionProps {
  stats: AnalysisStats;
  onOpenImage?: (imageId: string) => void;
}

export function PlateSection({ stats, onOpenImage }: PlateSectionProps) {
  const analysis = stats.analysis;
  const [metric, setMetric] = useState<PlateMetric>({ kind: 'total' });
  const [selected, setSelected] = useState<string | null>(null);
  const labels = useMemo(() => stats.labels.filter((l) => l.id !== NO_LABEL_ID), [stats.labels]);
  const aggregates = useMemo(() => aggregateWellsOfRows(analysis.images, stats.rows), [analysis.images, stats.rows]);
  const wells = useMemo(() => sortedWells(aggregates), [aggregates]);
  // The first row in view, in whole rows, so scrolling within a row draws nothing new.
  const [topRow, setTopRow] = useState(0);
  const format = analysis.plate?.format;
  if (format === undefined) return null;
  const view = tableWindow(wells.length, topRow * TABLE_ROW_HEIGHT);
  const windowed = wells.length >= TABLE_WINDOW_FROM;

  const choose = (well: string) => {
    setSelected(well);
    const image = aggregates.get(well)?.images.find((i) => i.status === 'done' || i.status === 'error');
    if (image) onOpenImage?.(image.id);
  };
  const pct = metric.kind === 'pct';
  const cell = (agg: WellAggregate, n: number) => (agg.done === 0 ? MISSING : formatInt(n));
  const columns = labels.length + (pct ? 4 : 3);

  return (
    <SectionCard
      title={`Placa de ${format} pocillos`}
      detail="Clic en un pocillo para abrir su imagen"
      actions={<PlateMetricPicker metric={metric} labels={labels} onChange={setMetric} />}
    >
      <div className="results-split">
        <PlateGrid format={format} aggregates={aggregates} metric={metric} labels={labels} selected={selected} onSelect={choose} />
        <div
          className="results-table-scroll"
          style={{ maxHeight: 360 }}
          onScroll={(e) => setTopRow(Math.floor(e.currentTarget.scrollTop / TABLE_ROW_HEIGHT))}
        >
          <table className={windowed ? 'table results-table windowed' : 'table'}>
            <thead>
              <tr>
                <th>Pocillo</th>
                <th className="r">Imágenes</th>
                {labels.map((l) => (
                  <th key={l.id} className="r">
                    <span className="results-label-cell">
                      <ColorDot color={l.color} size={8} round /> {l.name}
                    </span>
                  </th>
                ))}
                <th className="r">Total</th>
                {pct && <th className="r">%</th>}
              </tr>
            </thead>
            <tbody>
              {view.before > 0 && <SpacerRow height={view.before} columns={columns} />}
              {wells.slice(view.first, view.last).map((agg) => {
                const value = wellMetricValue(agg, metric);
                return (
                  <tr
                    key={agg.well}
                    className={selected === agg.well ? 'clickable results-row-selected' : 'clickable'}
                    aria-selected={selected === agg.well}
                    onClick={() => choose(agg.well)}
                  >
                    <td>
                      <b>{agg.well}</b>
                    </td>
                    <td className="r num">{wellImagesText(agg)}</td>
                    {labels.map((l) => (
                      <td key={l.id} className="r num">
                        {cell(agg, agg.byLabel[l.id] ?? 0)}
                      </td>
                    ))}
                    <td className="r num">{cell(agg, agg.total)}</td>
                    {pct && <td className="r num">{formatMetricValue(metric, value)}</td>}
                  </tr>
                );
              })}
              {view.after > 0 && <SpacerRow height={view.after} columns={columns} />}
            </tbody>
          </table>
        </div>
      </div>
    </SectionCard>
  );
}
