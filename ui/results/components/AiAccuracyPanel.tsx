// "Precisión de la IA": the AI measured against blind manual reference
// counts (precision, recall, F1, count error, per label, per image and the
// label confusion), and the start of new validation passes over images
// picked at random.
import { useMemo, useState } from 'react';
import { StatCard } from '../../detection/components/StatCard';
import { appStore } from '../../project/appStore';
import { computeReferenceAccuracy, defaultMatchOptions, describeReferenceAccuracy, type MatchMode } from '../../project/referenceMatching';
import { saveReferenceQueue } from '../../review/referenceQueue';
import { Icon } from '../../shell/components';
import { formatDecimal, formatInt, formatPercent } from '../../shell/format';
import { IOU_CHOICES, formatIou, formatSigned, formatTwoDecimals, pickAtRandom, referenceCandidates, startedText } from '../comparison';
import type { AnalysisStats } from '../../project/metrics';
import { AccuracyLabelTable } from './AiAccuracyTable';
import { AccuracyScatter } from './AiAccuracyScatter';
import { ConfusionMatrix } from './AiAccuracyConfusion';
import { SectionCard } from './charts';
import './comparison.css';

const TITLE = 'Precisión de la IA';

export function AIAccuracyPanel({ stats }: { stats: AnalysisStats }) {
  const go = appStore((s) => s.go);
  const [mode, setMode] = useState<MatchMode>(defaultMatchOptions.mode);
  const [iou, setIou] = useState(defaultMatchOptions.iou);
  const analysis = stats.analysis;
  const accuracy = useMemo(() => computeReferenceAccuracy(analysis, stats.labels, { iou, mode }), [analysis, stats.labels, iou, mode]);
  const candidates = useMemo(() => referenceCandidates(analysis), [analysis]);

  const openImage = (imageId: string) => go({ kind: 'project', tab: 'analysis' }, { analysisId: analysis.id, imageId });
  const pick = (k: number) => {
    if (candidates.length === 0) return;
    const imageIds = pickAtRandom(candidates, k).map((image) => image.id);
    saveReferenceQueue({ analysisId: analysis.id, imageIds });
    openImage(imageIds[0]);
  };

  if (accuracy.images.length === 0) {
    return (
      <SectionCard title={TITLE} detail="Contra conteos manuales">
        <div className="acc-invite">
          <span className="acc-invite-icon">
            <Icon name="check" size={22} />
          </span>
          <strong>Validá la IA: contá a mano 3 a 5 imágenes</strong>
          <p>
            Marcás todas las células sin ver lo que detectó la IA y la app calcula cuántas encontró, cuántas se le pasaron y cuántas inventó,
            por etiqueta.
            {accuracy.incomplete > 0 && ` Tenés ${startedText(accuracy.incomplete)} sin marcar como completa.`}
          </p>
          <button
            type="button"
            className="btn btn-primary"
            disabled={candidates.length === 0}
            title={candidates.length === 0 ? 'No hay imágenes terminadas para validar' : undefined}
            onClick={() => pick(5)}
          >
            Elegir imágenes al azar
          </button>
        </div>
      </SectionCard>
    );
  }

  const counted = accuracy.images.length;
  const detail =
    `${counted === 1 ? '1 imagen' : `${formatInt(counted)} imágenes`} contadas a mano` +
    (accuracy.incomplete > 0 ? ` · ${formatInt(accuracy.incomplete)} sin completar` : '');

  const actions = (
    <div className="acc-actions">
      <div className="seg" role="group" aria-label="Qué se compara">
        <button type="button" aria-pressed={mode === 'original'} title="La respuesta de la IA tal como vino" onClick={() => setMode('original')}>
          IA original
        </button>
        <button
          type="button"
          aria-pressed={mode === 'corrected'}
          title="El resultado final, después de tus correcciones"
          onClick={() => setMode('corrected')}
        >
          Con correcciones
        </button>
      </div>
      <select
        className="select"
        aria-label="IoU mínimo"
        title="Superposición mínima para considerar que es la misma célula"
        value={String(iou)}
        onChange={(e) => setIou(Number(e.target.value))}
      >
        {IOU_CHOICES.map((choice) => (
          <option key={choice} value={String(choice)}>
            IoU ≥ {formatIou(choice)}
          </option>
        ))}
      </select>
      <button
        type="button"
        className="btn btn-sm"
        disabled={candidates.length === 0}
        title="Agrega 3 imágenes al azar a la validación"
        onClick={() => pick(3)}
      >
        Contar más
      </button>
    </div>
  );

  const bias = `Sesgo ${formatSigned(accuracy.bias, formatDecimal)} células por imagen`;
  return (
    <SectionCard title={TITLE} detail={detail} actions={actions}>
      <p className="acc-summary">{describeReferenceAccuracy(accuracy)}</p>
      <div className="acc-cards">
        <StatCard label="Precisión" value={formatPercent(accuracy.precision)} detail="De lo que detectó, cuánto era una célula real" />
        <StatCard label="Sensibilidad" value={formatPercent(accuracy.recall)} detail="De las células reales, cuántas encontró" />
        <StatCard
          label="F1"
          value={formatPercent(accuracy.f1)}
          detail={`Etiqueta correcta en ${formatPercent(accuracy.labelAccuracy)} de las encontradas`}
        />
        <StatCard
          label="Error de conteo medio"
          value={formatPercent(accuracy.meanAbsPctError)}
          detail={Number.isFinite(accuracy.pearson) ? `${bias} · r = ${formatTwoDecimals(accuracy.pearson)}` : bias}
        />
      </div>
      <div className="acc-body">
        <AccuracyLabelTable accuracy={accuracy} />
        <AccuracyScatter accuracy={accuracy} onOpenImage={openImage} />
      </div>
      <ConfusionMatrix accuracy={accuracy} />
    </SectionCard>
  );
}
