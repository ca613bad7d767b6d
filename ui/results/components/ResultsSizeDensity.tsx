// Sizes (equivalent diameter, area) and densities per label over the
// calibrated done images, with the diameter histogram and a way to calibrate.
import { useEffect, useMemo, useState } from 'react';
import { CalibrationDialog } from '../../images/components/CalibrationDialog';
import { formatMeasure, type Summary } from '../../images/calibration';
import { ColorDot } from '../../detection/components/ColorDot';
import { appStore } from '../../project/appStore';
import { Icon } from '../../shell/components';
import { formatInt, MISSING, pluralize } from '../../shell/format';
import { NO_LABEL_ID, type AnalysisStats } from '../../project/metrics';
import type { AnalysisImage, Label } from '../../project/types';
import type { SizeSummary } from '../sizeSummary';
import { requestSizeSummary } from '../sizeSummaryRequests';
import { DiameterHistogram, SectionCard } from './charts';

const TITLE = 'Tamaño y densidad';

/** The labels whose sizes are summed: every one but "Sin etiqueta". */
export function sizeLabels(stats: Pick<AnalysisStats, 'labels'>): Label[] {
  return stats.labels.filter((l) => l.id !== NO_LABEL_ID);
}

/**
 * The size and density summary of the images, measured away from the main
 * thread once per data; null while it is being measured.
 */
export function useSizeSummary(images: readonly AnalysisImage[], labels: readonly Label[], projectUm: number | undefined): SizeSummary | null {
  const entry = useMemo(() => requestSizeSummary(images, labels, projectUm), [images, labels, projectUm]);
  const [, setArrived] = useState(0);
  useEffect(() => {
    if (entry.summary) return;
    let current = true;
    void entry.promise.then(() => {
      if (current) setArrived((n) => n + 1);
    });
    return () => {
      current = false;
    };
  }, [entry]);
  return entry.summary;
}

/** "12,3 µm ± 1,20": the mean with its unit, and the SD when there is one to speak of. */
export function summaryText(s: Summary, unit: string): string {
  if (s.n === 0 || !Number.isFinite(s.mean)) return MISSING;
  const mean = `${formatMeasure(s.mean)} ${unit}`;
  return s.n > 1 && Number.isFinite(s.sd) ? `${mean} ± ${formatMeasure(s.sd)}` : mean;
}

export function SizeDensitySection({ stats }: { stats: AnalysisStats }) {
  // Only the project's calibration enters the sizes: other project edits
  // neither re-render this section nor measure every cell again.
  const projectUm = appStore((s) => s.project?.pixelSizeUm);
  const [calibrating, setCalibrating] = useState(false);
  const analysis = stats.analysis;
  const statsLabels = stats.labels;
  const labels = useMemo(() => sizeLabels({ labels: statsLabels }), [statsLabels]);
  const size = useSizeSummary(analysis.images, labels, projectUm);
  const firstDone = analysis.images.find((i) => i.status === 'done');
  const dialog = calibrating && (
    <CalibrationDialog image={firstDone} scope={{ kind: 'analysis', analysisId: analysis.id }} onClose={() => setCalibrating(false)} />
  );

  if (size === null) {
    // Being measured: the title holds the section's place meanwhile.
    return <SectionCard title={TITLE} busy />;
  }

  if (size.calibrated === 0) {
    return (
      <SectionCard title={TITLE}>
        <p className="results-line muted">
          Sin calibración no se pueden informar tamaños en µm ni densidad en células/mm². Cargá cuántos µm mide un píxel (o medilo sobre una
          barra de escala).
        </p>
        <button type="button" className="btn btn-sm" onClick={() => setCalibrating(true)}>
          <Icon name="ruler" size={14} /> Calibrar
        </button>
        {dialog}
      </SectionCard>
    );
  }

  return (
    <SectionCard
      title={TITLE}
      detail={`${pluralize(size.calibrated, 'imagen calibrada', 'imágenes calibradas')} · diámetro equivalente (círculo de igual área)`}
      actions={
        <button type="button" className="btn btn-sm btn-ghost" onClick={() => setCalibrating(true)}>
          <Icon name="ruler" size={14} /> Calibración
        </button>
      }
    >
      {size.uncalibrated > 0 && (
        <div className="banner warn results-banner">
          <Icon name="warning" size={14} className="banner-icon" />
          <span className="banner-text">
            {formatInt(size.uncalibrated)} de {pluralize(size.calibrated + size.uncalibrated, 'imagen', 'imágenes')} sin calibración: se excluyen de tamaño
            y densidad.
          </span>
        </div>
      )}
      <div className="results-split">
        <div className="table-x">
          <table className="table">
            <thead>
              <tr>
                <th>Etiqueta</th>
                <th className="r">n</th>
                <th className="r">Diámetro</th>
                <th className="r">Área</th>
                <th className="r">Densidad (por imagen)</th>
              </tr>
            </thead>
            <tbody>
              {size.byLabel.map((l) => (
                <tr key={l.label.id}>
                  <td>
                    <span className="results-label-cell">
                      <ColorDot color={l.label.color} size={8} round /> {l.label.name}
                    </span>
                  </td>
                  <td className="r num">{formatInt(l.diameter.n)}</td>
                  <td className="r num">{summaryText(l.diameter, 'µm')}</td>
                  <td className="r num">{summaryText(l.area, 'µm²')}</td>
                  <td className="r num">{summaryText(l.density, 'cél/mm²')}</td>
                </tr>
              ))}
            </tbody>
            <tfoot>
              <tr>
                <td>Total</td>
                <td className="r num">{formatInt(size.diameter.n)}</td>
                <td className="r num">{summaryText(size.diameter, 'µm')}</td>
                <td />
                <td className="r num">{summaryText(size.density, 'cél/mm²')}</td>
              </tr>
            </tfoot>
          </table>
        </div>
        <div className="results-split-chart">
          <div className="results-subhead">Distribución del diámetro por etiqueta</div>
          <DiameterHistogram binned={size.histogram} />
        </div>
      </div>
      {dialog}
    </SectionCard>
  );
}
