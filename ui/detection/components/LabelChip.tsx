// A label as a pill: its colour, its name and, when given, its shortcut key.
// A button when it can be pressed, plain text otherwise.
import type { CSSProperties } from 'react';
import type { Label } from '../../project/types';
import { Kbd } from '../../shell/components';
import { ColorDot } from './ColorDot';
import './atoms.css';

export interface LabelChipProps {
  label: Pick<Label, 'name' | 'color'>;
  shortcut?: string;
  active?: boolean;
  onClick?: () => void;
  size?: 'md' | 'sm';
  style?: CSSProperties;
}

export function LabelChip({ label, shortcut, active = false, onClick, size = 'md', style }: LabelChipProps) {
  const className = `label-chip ${size}${active ? ' active' : ''}`;
  const border = { borderColor: active ? label.color : undefined, ...style };
  const content = (
    <>
      <ColorDot color={label.color} size={8} round />
      <span className="label-chip-name">{label.name}</span>
      {shortcut && <Kbd>{shortcut}</Kbd>}
    </>
  );
  if (onClick) {
    return (
      <button type="button" className={className} style={border} aria-pressed={active} onClick={onClick}>
        {content}
      </button>
    );
  }
  return (
    <span className={className} style={border}>
      {content}
    </span>
  );
}
