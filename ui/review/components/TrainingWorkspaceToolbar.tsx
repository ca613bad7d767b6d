// The toolbar over the training canvas: drawing tools, delete, undo, redo,
// copy, the quick counter, display adjustments, the calibration chip and the
// active label. Narrow toolbars drop the key hints and long texts.
import type { ReactNode } from 'react';
import type { Label, TrainingImage } from '../../project/types';
import { Icon, Kbd, type IconName } from '../../shell/components';
import { deleteKeyLabel, modKeyLabel } from '../../shell/keyboard';
import { ColorDot } from '../../detection/components/ColorDot';
import { CalibrationChip } from '../../images/components/CalibrationChip';
import { DisplayAdjustmentsButton } from '../../images/components/DisplayAdjustmentsButton';
import './TrainingWorkspace.css';

export type TrainingTool = 'rect' | 'ellipse' | 'select';

export const annotateTools: readonly { tool: TrainingTool; key: string; name: string; icon: IconName }[] = [
  { tool: 'rect', key: 'R', name: 'Rectángulo', icon: 'rect' },
  { tool: 'ellipse', key: 'C', name: 'Círculo / elipse', icon: 'ellipse' },
  { tool: 'select', key: 'V', name: 'Seleccionar y mover', icon: 'select' },
];

/** Toolbars narrower than this drop hints and long texts. */
export const COMPACT_TOOLBAR_PX = 820;
/** The calibration chip shows whole from this panel width, and in its short form below it. */
export const CHIP_PANEL_PX = 1000;

function ToolButton({ title, pressed, disabled, onClick, children }: { title: string; pressed?: boolean; disabled?: boolean; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      className={`btn btn-sm btn-ghost tool-button${pressed ? ' is-pressed' : ''}`}
      title={title}
      aria-label={title}
      aria-pressed={pressed}
      disabled={disabled}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

export interface TrainingToolbarProps {
  compact: boolean;
  /** The panel is wide enough for the whole calibration chip. */
  wide: boolean;
  image: TrainingImage | null;
  imageUrl: string | undefined;
  tool: TrainingTool;
  onTool: (tool: TrainingTool) => void;
  canDelete: boolean;
  onDelete: () => void;
  canUndo: boolean;
  onUndo: () => void;
  canRedo: boolean;
  onRedo: () => void;
  canCopy: boolean;
  onCopy: () => void;
  /** Absent where the quick counter is not offered. */
  counter?: { on: boolean; onToggle: () => void };
  activeLabel: Label | null;
  activeDigit: number | null;
}

export function TrainingToolbar(props: TrainingToolbarProps) {
  const { compact, image, activeLabel, activeDigit } = props;
  return (
    <div className={`tool-bar${compact ? ' is-compact' : ''}`} role="toolbar" aria-label="Herramientas">
      {annotateTools.map(({ tool, key, name, icon }) => (
        <ToolButton key={tool} title={`${name} (${key})`} pressed={props.tool === tool} onClick={() => props.onTool(tool)}>
          <Icon name={icon} size={15} />
          {!compact && <Kbd>{key}</Kbd>}
        </ToolButton>
      ))}
      <span className="toolbar-sep" />
      <ToolButton title={`Borrar marca seleccionada (${deleteKeyLabel})`} disabled={!props.canDelete} onClick={props.onDelete}>
        <Icon name="trash" size={15} />
      </ToolButton>
      <ToolButton title={`Deshacer (${modKeyLabel} Z)`} disabled={!props.canUndo} onClick={props.onUndo}>
        <Icon name="undo" size={15} />
      </ToolButton>
      <ToolButton title={`Rehacer (${modKeyLabel} ⇧ Z)`} disabled={!props.canRedo} onClick={props.onRedo}>
        <Icon name="redo" size={15} />
      </ToolButton>
      <ToolButton
        title={`Copiar la marca seleccionada, o todas si no hay ninguna (${modKeyLabel} C). Pegar en otra imagen: ${modKeyLabel} V`}
        disabled={!props.canCopy}
        onClick={props.onCopy}
      >
        <Icon name="copy" size={15} />
      </ToolButton>
      {props.counter && (
        <>
          <span className="toolbar-sep" />
          <ToolButton
            title="Contador rápido: elegís hasta 4 estados y cada clic marca una célula, sin dibujarla (P)"
            pressed={props.counter.on}
            disabled={!image}
            onClick={props.counter.onToggle}
          >
            <Icon name="tally" size={15} />
            {!compact && (
              <>
                <span>Contador rápido</span>
                <Kbd>P</Kbd>
              </>
            )}
          </ToolButton>
        </>
      )}
      <span className="toolbar-sep" />
      <DisplayAdjustmentsButton imageUrl={props.imageUrl} channelNames={image?.channelNames} />
      {image && <CalibrationChip image={image} scope={{ kind: 'training' }} short={!props.wide} />}
      <span style={{ flex: 1 }} />
      <span className="active-label">
        {!compact && <span className="muted">Etiqueta activa</span>}
        {activeLabel ? (
          <span className="active-label-pill" style={{ borderColor: activeLabel.color }}>
            <ColorDot color={activeLabel.color} size={8} round />
            <span className="ellipsis">{activeLabel.name}</span>
            {activeDigit !== null && <Kbd>{activeDigit}</Kbd>}
          </span>
        ) : (
          <span className="faint">{compact ? 'sin etiqueta' : 'ninguna · dibujá una forma para crear la primera'}</span>
        )}
      </span>
    </div>
  );
}
