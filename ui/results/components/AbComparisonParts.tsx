// Small pieces of the A/B comparison: the card of one analysis and a signed
// difference with its direction and relative change.
import { Icon, MiddleCut } from '../../shell/components';
import { formatDecimal, formatInt, pluralize } from '../../shell/format';
import { formatSigned, formatSignedPercent } from '../comparison';

export interface ComparisonCardProps {
  tag: 'A' | 'B';
  name: string;
  total: number;
  images: number;
  mean: number;
  hatch?: boolean;
}

export function ComparisonCard({ tag, name, total, images, mean, hatch = false }: ComparisonCardProps) {
  return (
    <div className="ab-card" aria-label={`Análisis ${tag}`}>
      <div className="ab-card-head muted">
        <span className={hatch ? 'ab-tag hatch' : 'ab-tag'}>{tag}</span>
        <MiddleCut text={name} />
      </div>
      <div className="ab-card-value">{formatInt(total)}</div>
      <div className="ab-card-detail muted">
        {pluralize(images, 'imagen', 'imágenes')} · {formatDecimal(mean)} por imagen
      </div>
    </div>
  );
}

export function SignedDelta({ value, relative }: { value: number; relative?: number }) {
  const quiet = !Number.isFinite(value) || value === 0;
  return (
    <span className={quiet ? 'signed-delta muted' : 'signed-delta'}>
      {value > 0 && <Icon name="chevronDown" size={12} className="up" />}
      {value < 0 && <Icon name="chevronDown" size={12} />}
      {formatSigned(value)}
      {relative !== undefined && ` (${formatSignedPercent(relative)})`}
    </span>
  );
}
