// Counting-chamber results of the images that carry a grid: squares,
// dilution, counts, concentrations and viability, their mean and spread,
// and removing a grid with undo.
import { useMemo } from 'react';
import { appStore } from '../../project/appStore';
import type { AnalysisImage, HemocytometerGrid } from '../../project/types';
import { computeHemocytometer, formatScientific, setHemocytometer, type HemocytometerResult } from '../../review/chamber';
import { Icon, MiddleCut } from '../../shell/components';
import { formatDecimal, formatInt, formatPercent, pluralize } from '../../shell/format';
import type { AnalysisStats } from '../../project/metrics';
import { finiteSummary } from '../resultsTab';
import { SectionCard } from './charts';

export interface HemocytometerSectionProps {
  stats: AnalysisStats;
  onOpenImage?: (imageId: string) => void;
}

interface ChamberRow {
  image: AnalysisImage;
  grid: HemocytometerGrid;
  result: HemocytometerResult;
}

/** Puts a grid back, or takes it away, offering to undo a removal. */
function removeGrid(analysisId: string, image: AnalysisImage): void {
  const { ok, prev } = setHemocytometer(analysisId, image.id, null);
  if (!ok || !prev) return;
  appStore.getState().toast(`Se quitó la cuadrícula de «${image.name}»`, 'ok', {
    label: 'Deshacer',
    run: () => void setHemocytometer(analysisId, image.id, prev),
  });
}

export function HemocytometerSection({ stats, onOpenImage }: HemocytometerSectionProps) {
  const analysis = stats.analysis;
  const rows = useMemo<ChamberRow[]>(
    () =>
      analysis.images
        .filter((i) => i.status === 'done' && i.hemocytometer)
        .map((image) => ({ image, grid: image.hemocytometer!, result: computeHemocytometer(image.hemocytometer!, image.detections ?? []) })),
    [analysis.images],
  );
  if (rows.length === 0) return null;
  const locked = !!analysis.locked;
  const concentration = finiteSummary(rows.map((r) => r.result.concentration));
  const live = finiteSummary(rows.map((r) => r.result.liveConcentration));
  const viability = finiteSummary(rows.map((r) => r.result.viability));

  return (
    <SectionCard
      title="Cámara de Neubauer"
      detail={`${pluralize(rows.length, 'imagen', 'imágenes')} con cuadrícula · promedio por cuadro × 10⁴ × dilución · células/mL`}
    >
      <div className="table-x">
        <table className="table">
          <thead>
            <tr>
              <th>Imagen</th>
              <th className="r">Cuadros</th>
              <th className="r">Dilución</th>
              <th className="r">Contadas</th>
              <th className="r">Células/mL</th>
              <th className="r">Vivas/mL</th>
              <th className="r">Viabilidad</th>
              <th aria-label="Avisos" />
              {!locked && <th aria-label="Quitar" />}
            </tr>
          </thead>
          <tbody>
            {rows.map(({ image, grid, result }) => (
              <tr key={image.id} className="clickable" onClick={() => onOpenImage?.(image.id)}>
                <td className="results-name-cell">
                  <MiddleCut text={image.name} />
                </td>
                <td className="r num">{formatInt(grid.squares.length)}</td>
                <td className="r num">{formatDecimal(grid.dilution)}</td>
                <td className="r num">{formatInt(result.cellsCounted)}</td>
                <td className="r num">{formatScientific(result.concentration)}</td>
                <td className="r num">{formatScientific(result.liveConcentration)}</td>
                <td className="r num">{formatPercent(result.viability)}</td>
                <td>
                  {result.warnings.length > 0 && (
                    <span className="results-warn" title={result.warnings.join('\n')} aria-label={result.warnings.join('\n')}>
                      <Icon name="warning" size={14} />
                    </span>
                  )}
                </td>
                {!locked && (
                  <td>
                    <button
                      type="button"
                      className="btn btn-ghost btn-icon btn-sm"
                      title="Quitar la cuadrícula de esta imagen (deja de contar en el promedio)"
                      aria-label={`Quitar la cuadrícula de ${image.name}`}
                      onClick={(e) => {
                        e.stopPropagation();
                        removeGrid(analysis.id, image);
                      }}
                    >
                      <Icon name="close" size={14} />
                    </button>
                  </td>
                )}
              </tr>
            ))}
          </tbody>
          {rows.length > 1 && (
            <tfoot>
              <tr>
                <td>Promedio</td>
                <td colSpan={3} />
                <td className="r num">{formatScientific(concentration.mean)}</td>
                <td className="r num">{formatScientific(live.mean)}</td>
                <td className="r num">{formatPercent(viability.mean)}</td>
                <td colSpan={locked ? 1 : 2} />
              </tr>
              <tr>
                <td>Desvío</td>
                <td colSpan={3} />
                <td className="r num">{formatScientific(concentration.sd)}</td>
                <td className="r num">{formatScientific(live.sd)}</td>
                <td className="r num">{formatPercent(viability.sd)}</td>
                <td colSpan={locked ? 1 : 2} />
              </tr>
            </tfoot>
          )}
        </table>
      </div>
    </SectionCard>
  );
}
