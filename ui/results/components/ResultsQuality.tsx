// How much of the AI's work was corrected by hand, per label, with the
// images that failed.
import { ColorDot } from '../../detection/components/ColorDot';
import { ImageStatusBadge } from '../../detection/components/ImageStatusBadge';
import { Icon, MiddleCut } from '../../shell/components';
import { formatInt, formatPercent } from '../../shell/format';
import type { AnalysisStats } from '../../project/metrics';
import { RateBar, SectionCard } from './charts';

export interface QualitySectionProps {
  stats: AnalysisStats;
  onOpenImage: (imageId: string) => void;
}

export function QualitySection({ stats, onOpenImage }: QualitySectionProps) {
  const q = stats.quality;
  let reviewed = 0;
  for (const row of stats.rows) for (const d of row.image.detections ?? []) if (d.reviewed) reviewed += 1;
  return (
    <SectionCard title="Calidad">
      <div className="results-quality-rate">
        <span className="results-big num">{formatPercent(q.rate)}</span>
        <span className="muted">de las detecciones se corrigieron a mano</span>
      </div>
      <p className="results-line muted">
        {formatInt(q.aiTotal)} detectadas por la IA · {formatInt(q.aiRelabeled)} con etiqueta cambiada · {formatInt(q.aiDeleted)} borradas ·{' '}
        {formatInt(q.manualAdded)} agregadas a mano
      </p>
      <p className="results-line muted">Detecciones revisadas en la cola por confianza: {formatInt(reviewed)}</p>
      <div className="results-quality-labels">
        {q.byLabel.map((l) => (
          <div key={l.label.id} className="results-quality-row">
            <span className="results-quality-name">
              <ColorDot color={l.label.color} size={8} round />
              <span className="ellipsis">{l.label.name}</span>
            </span>
            <RateBar rate={l.rate} color={l.label.color} />
            <span className="num results-quality-pct">{formatPercent(l.rate)}</span>
            <span className="num muted results-quality-count">
              {formatInt(l.corrected)} de {formatInt(l.considered)}
            </span>
          </div>
        ))}
      </div>
      <div className="results-subhead">
        Imágenes con error <span className="muted num">{formatInt(q.errorImages.length)}</span>
      </div>
      {q.errorImages.length === 0 ? (
        <p className="results-line results-ok">
          <Icon name="check" size={14} /> Todas las imágenes se analizaron sin errores.
        </p>
      ) : (
        <div className="results-errors" style={{ maxHeight: 160 }}>
          {q.errorImages.map((image) => (
            <button key={image.id} type="button" className="list-row" onClick={() => onOpenImage(image.id)}>
              <ImageStatusBadge status="error" compact />
              <MiddleCut text={image.name} className="results-error-name" />
              <span className="ellipsis muted">{image.error || 'Error desconocido'}</span>
            </button>
          ))}
        </div>
      )}
    </SectionCard>
  );
}
