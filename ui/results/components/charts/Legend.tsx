// Legend entries of the charts and their tooltips: a colour swatch (plain or
// hatched), a muted name and a bold value on the right.
import type { CSSProperties, ReactNode } from 'react';

export interface LegendSwatchProps {
  color: string;
  hatch?: boolean;
}

export function LegendSwatch({ color, hatch = false }: LegendSwatchProps) {
  const style: CSSProperties = hatch
    ? {
        background: `repeating-linear-gradient(135deg, ${color} 0 2px, transparent 2px 4px)`,
        boxShadow: `inset 0 0 0 1px ${color}`,
      }
    : { background: color };
  return <span className="legend-swatch" aria-hidden="true" style={style} />;
}

export interface LegendItemProps {
  color?: string;
  name: ReactNode;
  value?: ReactNode;
  hatch?: boolean;
}

export function LegendItem({ color, name, value, hatch = false }: LegendItemProps) {
  return (
    <div className="legend-item">
      {color !== undefined && <LegendSwatch color={color} hatch={hatch} />}
      <span className="legend-name muted">{name}</span>
      {value !== undefined && <b className="legend-value num">{value}</b>}
    </div>
  );
}
