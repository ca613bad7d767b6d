// The analysis's plate as a read-only heat map with its per-well table; a
// well or a row opens the well's first image that can be opened. A long
// table of wells comes in two turns: the first rows with the plate, the rest
// in a task of their own after that frame.
import { useMemo, useState } from 'react';
import { ColorDot } from '../../detection/components/ColorDot';
import { useAfterFirstFrame } from '../../shell/components';
import { formatInt, MISSING } from '../../shell/format';
import { NO_LABEL_ID, type AnalysisStats } from '../../project/metrics';
import { aggregateWellsOfRows, formatMetricValue, wellMetricValue, type PlateMetric, type WellAggregate } from '../plate';
import { sortedWells, wellImagesText } from '../resultsTab';
import { SectionCard } from './charts';
import { PlateGrid } from './PlateGrid';
import { PlateMetricPicker } from './PlateMap';

export interface PlateSectionProps {
  stats: AnalysisStats;
  onOpenImage?: (imageId: string) => void;
}

/** Rows of the wells' table drawn with the plate when it has more than TURNS_FROM; the rest follow after its frame. */
const FIRST_ROWS = 12;
const TURNS_FROM = 32;

export function PlateSection({ stats, onOpenImage }: PlateSectionProps) {
  const analysis = stats.analysis;
  const [metric, setMetric] = useState<PlateMetric>({ kind: 'total' });
  const [selected, setSelected] = useState<string | null>(null);
  const labels = useMemo(() => stats.labels.filter((l) => l.id !== NO_LABEL_ID), [stats.labels]);
  // The rows have counted every image's cells already: no cell is walked again.
  const aggregates = useMemo(() => aggregateWellsOfRows(analysis.images, stats.rows), [analysis.images, stats.rows]);
  const wells = useMemo(() => sortedWells(aggregates), [aggregates]);
  const allRows = useAfterFirstFrame();
  const rows = allRows || wells.length <= TURNS_FROM ? wells : wells.slice(0, FIRST_ROWS);
  const format = analysis.plate?.format;
  if (format === undefined) return null;

  const choose = (well: string) => {
    setSelected(well);
    const image = aggregates.get(well)?.images.find((i) => i.status === 'done' || i.status === 'error');
    if (image) onOpenImage?.(image.id);
  };
  const pct = metric.kind === 'pct';
  const cell = (agg: WellAggregate, n: number) => (agg.done === 0 ? MISSING : formatInt(n));

  return (
    <SectionCard
      title={`Placa de ${format} pocillos`}
      detail="Clic en un pocillo para abrir su imagen"
      actions={<PlateMetricPicker metric={metric} labels={labels} onChange={setMetric} />}
      busy={rows.length < wells.length}
    >
      <div className="results-split">
        <PlateGrid format={format} aggregates={aggregates} metric={metric} labels={labels} selected={selected} onSelect={choose} />
        <div className="results-table-scroll" style={{ maxHeight: 360 }}>
          <table className="table">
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
              {rows.map((agg) => {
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
            </tbody>
          </table>
        </div>
      </div>
    </SectionCard>
  );
}
