// A small square (or circle) of a label's colour that never shrinks in a row.
import type { CSSProperties } from 'react';
import './atoms.css';

export interface ColorDotProps {
  color: string;
  size?: number;
  round?: boolean;
  style?: CSSProperties;
}

export function ColorDot({ color, size = 10, round = false, style }: ColorDotProps) {
  return (
    <span
      className={round ? 'color-dot round' : 'color-dot'}
      aria-hidden="true"
      style={{ width: size, height: size, background: color, ...style }}
    />
  );
}
