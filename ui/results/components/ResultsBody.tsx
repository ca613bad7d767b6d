// The results of one analysis, top to bottom: key figures, the two charts,
// the group comparison, the per-image table, size and density, plate,
// counting chamber, AI accuracy, and the technical details folded away.
import { useEffect, useMemo, useState } from 'react';
import { appStore } from '../../project/appStore';
import { StatCard } from '../../detection/components/StatCard';
import { ColorDot } from '../../detection/components/ColorDot';
import { imagesWithIssues } from '../../detection/imageIssues';
import { formatDecimal, formatInt, formatPercent, pluralize } from '../../shell/format';
import { afterNextPaint } from '../../shell/components';
import type { AnalysisStats } from '../../project/metrics';
import { kpiColumns, STACKED_CHART_MAX_ROWS } from '../resultsTab';
import { CountHistogram, LabelCountChart, PerImageStackedChart, SectionCard } from './charts';
import { GroupComparison } from './GroupComparison';
import { AIAccuracyPanel } from './AiAccuracyPanel';
import { runConfigRows } from '../export/reportRows';
import { AuditLogSection } from './ResultsAuditLog';
import { HemocytometerSection } from './ResultsChamber';
import { PerImageTable } from './ResultsPerImageTable';
import { PlateSection } from './ResultsPlate';
import { QualitySection } from './ResultsQuality';
import { sizeLabels, SizeDensitySection } from './ResultsSizeDensity';
import { requestSizeSummary } from '../sizeSummaryRequests';
import { TraceSection } from './ResultsTrace';

export interface ResultsBodyProps {
  stats: AnalysisStats;
  onOpenImage: (imageId: string) => void;
}

/** The sections under the charts, in the order they come on screen. */
const LATER_SECTIONS = ['groups', 'table', 'sizes', 'plate', 'chamber', 'accuracy', 'details'] as const;
type LaterSection = (typeof LATER_SECTIONS)[number];

/**
 * How many of the sections under the charts are on screen: none at first,
 * then one more at each frame, so that no section waits for the others and
 * the page stays responsive meanwhile (a large analysis takes tens of
 * milliseconds per section). They come in page order, below what is shown,
 * so nothing on screen moves. Once all are shown they stay: a running
 * analysis that updates its numbers does not hide them again.
 */
function useSectionsShown(): number {
  const [shown, setShown] = useState(0);
  useEffect(() => {
    if (shown >= LATER_SECTIONS.length) return;
    return afterNextPaint(() => setShown((n) => n + 1));
  }, [shown]);
  return shown;
}

export function ResultsBody({ stats, onOpenImage }: ResultsBodyProps) {
  const [detailsOpen, setDetailsOpen] = useState(false);
  // The key figures and charts come first; the sections under them (a table
  // of every image, sizes of every cell, the plate) follow one per frame.
  const shown = useSectionsShown();
  // The sizes of every cell are measured away from the page as soon as the
  // tab opens, so their section finds them ready when its turn comes.
  const images = stats.analysis.images;
  const statsLabels = stats.labels;
  const projectUm = appStore((s) => s.project?.pixelSizeUm);
  const labels = useMemo(() => sizeLabels({ labels: statsLabels }), [statsLabels]);
  useEffect(() => {
    requestSizeSummary(images, labels, projectUm);
  }, [images, labels, projectUm]);
  const has = (section: LaterSection) => LATER_SECTIONS.indexOf(section) < shown;
  return (
    <div className="results-body" aria-busy={shown < LATER_SECTIONS.length}>
      <KpiCards stats={stats} />
      <div className="results-charts">
        <SectionCard title="Células por etiqueta">
          <LabelCountChart
            data={stats.byLabel.map((s) => ({ id: s.label.id, name: s.label.name, color: s.label.color, value: s.total, pct: s.pct, mean: s.mean }))}
          />
        </SectionCard>
        {stats.rows.length < STACKED_CHART_MAX_ROWS ? (
          <SectionCard title="Conteo por imagen" detail={pluralize(stats.rows.length, 'imagen', 'imágenes')}>
            <PerImageStackedChart
              data={stats.rows.map((row) => ({
                id: row.image.id,
                name: row.image.name,
                total: row.total,
                parts: stats.labels
                  .filter((l) => (row.counts[l.id] ?? 0) > 0)
                  .map((l) => ({ id: l.id, name: l.name, color: l.color, value: row.counts[l.id] })),
              }))}
            />
          </SectionCard>
        ) : (
          <SectionCard title="Distribución del conteo por imagen" detail={pluralize(stats.rows.length, 'imagen', 'imágenes')}>
            <CountHistogram bins={stats.histogram} />
          </SectionCard>
        )}
      </div>
      {has('groups') && <GroupComparison stats={stats} />}
      {has('table') && (
        <SectionCard title="Conteo por imagen" detail="Clic en una fila para abrir la imagen con sus detecciones">
          <PerImageTable stats={stats} onOpenImage={onOpenImage} />
        </SectionCard>
      )}
      {has('sizes') && <SizeDensitySection stats={stats} />}
      {has('plate') && <PlateSection stats={stats} onOpenImage={onOpenImage} />}
      {has('chamber') && <HemocytometerSection stats={stats} onOpenImage={onOpenImage} />}
      {has('accuracy') && <AIAccuracyPanel stats={stats} />}
      {has('details') && (
        <details className="results-details" open={detailsOpen}>
          <summary
            onClick={(e) => {
              e.preventDefault();
              setDetailsOpen((o) => !o);
            }}
          >
            Detalles técnicos · calidad, trazabilidad y registro de correcciones
          </summary>
          {detailsOpen && (
            <div className="results-details-body">
              <div className="results-charts">
                <QualitySection stats={stats} onOpenImage={onOpenImage} />
                <TraceSection stats={stats} runRows={runConfigRows(stats.analysis)} />
              </div>
              <AuditLogSection analysis={stats.analysis} onOpenImage={onOpenImage} />
            </div>
          )}
        </details>
      )}
    </div>
  );
}

function KpiCards({ stats }: { stats: AnalysisStats }) {
  const columns = kpiColumns(stats.labels.length);
  const withIssues = imagesWithIssues(stats.analysis.images).count;
  const issuesDetail = withIssues > 0 ? `${formatInt(withIssues)} con avisos` : null;
  const imagesDetail =
    stats.errorCount > 0 ? (
      <>
        <span style={{ color: 'var(--danger)' }}>{formatInt(stats.errorCount)} con error</span>
        {issuesDetail && ` · ${issuesDetail}`}
      </>
    ) : stats.pendingCount > 0 ? (
      [pluralize(stats.pendingCount, 'pendiente', 'pendientes'), issuesDetail].filter(Boolean).join(' · ')
    ) : (
      (issuesDetail ?? 'Sin errores')
    );
  return (
    <div className="results-kpis" style={{ gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))` }}>
      <StatCard
        label="Total de células"
        value={formatInt(stats.total)}
        detail={`${formatDecimal(stats.totalMean)} por imagen · desvío ${formatDecimal(stats.totalSd)}`}
      />
      <StatCard label="Imágenes analizadas" value={formatInt(stats.doneCount)} detail={imagesDetail} />
      {stats.labels.length <= 4 ? (
        stats.byLabel.map((s) => (
          <StatCard
            key={s.label.id}
            label={s.label.name}
            color={s.label.color}
            value={formatInt(s.total)}
            detail={`${formatPercent(s.pct)} · ${formatDecimal(s.mean)} por imagen`}
          />
        ))
      ) : (
        <div className="stat-card results-kpi-labels" style={{ gridColumn: 'span 4' }}>
          {stats.byLabel.map((s) => (
            <div key={s.label.id} className="results-kpi-label">
              <ColorDot color={s.label.color} size={8} round />
              <span className="ellipsis">{s.label.name}</span>
              <b className="num">{formatInt(s.total)}</b>
              <span className="muted num">{formatPercent(s.pct)}</span>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
