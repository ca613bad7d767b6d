// Manual against AI count per image: one point per compared image around
// the diagonal of perfect agreement; a click opens the image.
import { useState } from 'react';
import type { ReferenceAccuracy } from '../../project/referenceMatching';
import { countNoun, formatInt, pluralize } from '../../shell/format';
import { SCATTER, scatterAxis, scatterX, scatterY } from '../comparison';

export interface AccuracyScatterProps {
  accuracy: ReferenceAccuracy;
  onOpenImage: (imageId: string) => void;
}

export function AccuracyScatter({ accuracy, onOpenImage }: AccuracyScatterProps) {
  const [hovered, setHovered] = useState<string | null>(null);
  const points = accuracy.images;
  const { top, ticks } = scatterAxis(points);
  const x = (v: number) => scatterX(v, top);
  const y = (v: number) => scatterY(v, top);
  const current = points.find((p) => p.imageId === hovered);
  return (
    <div className="acc-scatter">
      <div className="acc-scatter-caption">Conteo por imagen: manual contra IA</div>
      <svg
        viewBox={`0 0 ${SCATTER.width} ${SCATTER.height}`}
        role="img"
        aria-label="Dispersión del conteo manual contra el de la IA por imagen"
        onMouseLeave={() => setHovered(null)}
      >
        {ticks.map((t) => (
          <g key={t}>
            <line x1={x(0)} x2={x(top)} y1={y(t)} y2={y(t)} style={{ stroke: 'var(--line)' }} />
            <line x1={x(t)} x2={x(t)} y1={y(0)} y2={y(top)} style={{ stroke: 'var(--line)' }} />
            <text className="acc-tick-y" x={x(0) - 5} y={y(t) + 3} textAnchor="end">
              {formatInt(t)}
            </text>
            <text className="acc-tick-x" x={x(t)} y={y(0) + 13} textAnchor="middle">
              {formatInt(t)}
            </text>
          </g>
        ))}
        <line x1={x(0)} y1={y(0)} x2={x(top)} y2={y(top)} strokeDasharray="4 3" style={{ stroke: 'var(--muted)' }} />
        <text x={x(top)} y={y(0) + 26} textAnchor="end">
          Manual
        </text>
        <text x={x(0) + 4} y={y(top) - 2}>
          IA
        </text>
        {points.map((p) => (
          <circle
            key={p.imageId}
            cx={x(p.manual)}
            cy={y(p.ai)}
            r={hovered === p.imageId ? 6 : 4.5}
            style={{ fill: 'var(--accent)', fillOpacity: 0.85, stroke: 'var(--card)' }}
            strokeWidth={1.5}
            role="button"
            tabIndex={0}
            aria-label={p.name}
            onMouseEnter={() => setHovered(p.imageId)}
            onFocus={() => setHovered(p.imageId)}
            onBlur={() => setHovered(null)}
            onClick={() => onOpenImage(p.imageId)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' || e.key === ' ') {
                e.preventDefault();
                onOpenImage(p.imageId);
              }
            }}
          />
        ))}
      </svg>
      <div className="muted acc-scatter-line">
        {current
          ? `${current.name}: manual ${formatInt(current.manual)} · IA ${formatInt(current.ai)} · ${formatInt(current.fn)} se le ${countNoun(current.fn, 'pasó', 'pasaron')} · ${pluralize(current.fp, 'inventada', 'inventadas')}`
          : 'Sobre la diagonal: la IA cuenta igual que vos. Clic en un punto abre la imagen.'}
      </div>
    </div>
  );
}
