// The toolbar over the editor's canvas: back to the batch, the drawing
// tools, delete, undo, redo, copy, the counting modes that are offered,
// display adjustments, the calibration chip and the active label.
import { useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { flushSync } from 'react-dom';
import type { AnalysisImage, Label } from '../../project/types';
import { Icon, Kbd, type IconName } from '../../shell/components';
import { deleteKeyLabel, modKeyLabel } from '../../shell/keyboard';
import { ColorDot } from '../../detection/components/ColorDot';
import { CalibrationChip } from '../../images/components/CalibrationChip';
import { DisplayAdjustmentsButton } from '../../images/components/DisplayAdjustmentsButton';
import { editorTools, type EditorTool } from '../editorKeys';
import './Editor.css';

const TOOL_ICONS: Record<EditorTool, IconName> = { select: 'select', rect: 'rect', ellipse: 'ellipse' };

export const LOCKED_TITLE = 'Análisis bloqueado: solo lectura';

function ToolButton(props: { title: string; pressed?: boolean; disabled?: boolean; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      className={`btn btn-sm btn-ghost tool-button${props.pressed ? ' is-pressed' : ''}`}
      title={props.title}
      aria-label={props.title}
      aria-pressed={props.pressed}
      disabled={props.disabled}
      onClick={props.onClick}
    >
      {props.children}
    </button>
  );
}

/** A counting mode's toolbar button, shown once the mode is offered. */
export interface EditorModeButton {
  id: string;
  text: string;
  keyHint: string;
  icon: IconName;
  title: string;
  pressed: boolean;
  disabled?: boolean;
  onToggle: () => void;
}

export interface EditorToolbarProps {
  compact: boolean;
  /** The panel is wide enough for the calibration chip. */
  wide: boolean;
  analysisId: string;
  image: AnalysisImage;
  imageUrl: string | undefined;
  onBack: () => void;
  editingAllowed: boolean;
  tool: EditorTool;
  onTool: (tool: EditorTool) => void;
  canDelete: boolean;
  onDelete: () => void;
  canUndo: boolean;
  onUndo: () => void;
  canRedo: boolean;
  onRedo: () => void;
  canCopy: boolean;
  onCopy: () => void;
  modes: readonly EditorModeButton[];
  activeLabel: Label | null;
  activePosition: number;
}

/** The chip's widest size (see Editor.css): a name cut below it was squeezed. */
const CHIP_MAX_PX = 180;

/**
 * Whether the tool bar drops its key hints so that the active label's name
 * is not cut: measured on the bar, for what it shows (`shown`). Once tight,
 * the hints come back when the bar is as wide as it was short of.
 */
function useTightBar(shown: string): [(el: HTMLDivElement | null) => void, boolean] {
  const [bar, setBar] = useState<HTMLDivElement | null>(null);
  const [tightFor, setTightFor] = useState<string | null>(null);
  const tight = tightFor === shown;
  const need = useRef(0);

  useLayoutEffect(() => {
    if (!bar) return;
    const check = () => {
      if (tight) {
        if (bar.clientWidth >= need.current) setTightFor(null);
        return;
      }
      const chip = bar.querySelector<HTMLElement>('.editor-active-label');
      const name = chip?.querySelector<HTMLElement>('.ellipsis');
      const squeezed = chip && name && chip.getBoundingClientRect().width < CHIP_MAX_PX - 0.5 ? name.scrollWidth - name.clientWidth : 0;
      const over = bar.scrollWidth - bar.clientWidth;
      if (squeezed > 0 || over > 0) {
        need.current = bar.clientWidth + Math.max(0, squeezed) + Math.max(0, over) + 1;
        setTightFor(shown);
      }
    };
    if (typeof ResizeObserver === 'undefined') {
      check();
      return;
    }
    // Checked at the observer's first report, which comes after the page's
    // own layout and before it is painted: checking here would lay the page
    // out once more in the task that shows the bar. A change is drawn in
    // that same frame.
    const observer = new ResizeObserver(() => flushSync(check));
    observer.observe(bar);
    return () => observer.disconnect();
  }, [bar, tight, shown]);

  return [setBar, tight];
}

export function EditorToolbar(props: EditorToolbarProps) {
  const { compact, image, editingAllowed, activeLabel } = props;
  // Short of room, the key hints go before the active label's name is cut
  // (the buttons' titles still name their keys).
  const [barRef, tight] = useTightBar(`${activeLabel?.name ?? ''}|${compact}|${props.wide}|${props.modes.length}`);
  const hints = !compact && !tight;
  return (
    <div ref={barRef} className={`tool-bar editor-toolbar${compact ? ' is-compact' : ''}`} role="toolbar" aria-label="Herramientas del editor">
      <button type="button" className="btn btn-sm btn-ghost tool-button editor-back" title="Volver al lote" onClick={props.onBack}>
        <Icon name="chevronLeft" size={15} />
        Lote
      </button>
      <span className="toolbar-sep" />
      {editorTools.map(({ tool, key, name }) => (
        <ToolButton
          key={tool}
          title={editingAllowed ? `${name} (${key})` : LOCKED_TITLE}
          pressed={editingAllowed && props.tool === tool}
          disabled={!editingAllowed}
          onClick={() => props.onTool(tool)}
        >
          <Icon name={TOOL_ICONS[tool]} size={15} />
          {hints && <Kbd>{key}</Kbd>}
        </ToolButton>
      ))}
      <span className="toolbar-sep" />
      <ToolButton title={`Borrar detección (${deleteKeyLabel})`} disabled={!props.canDelete} onClick={props.onDelete}>
        <Icon name="trash" size={15} />
      </ToolButton>
      <ToolButton title={`Deshacer (${modKeyLabel} Z)`} disabled={!props.canUndo} onClick={props.onUndo}>
        <Icon name="undo" size={15} />
      </ToolButton>
      <ToolButton title={`Rehacer (${modKeyLabel} ⇧ Z)`} disabled={!props.canRedo} onClick={props.onRedo}>
        <Icon name="redo" size={15} />
      </ToolButton>
      <ToolButton
        title={`Copiar la detección seleccionada, o todas si no hay ninguna (${modKeyLabel} C). Pegar en otra imagen: ${modKeyLabel} V`}
        disabled={!props.canCopy}
        onClick={props.onCopy}
      >
        <Icon name="copy" size={15} />
      </ToolButton>
      {props.modes.length > 0 && <span className="toolbar-sep" />}
      {props.modes.map((mode) => (
        <ToolButton key={mode.id} title={mode.title} pressed={mode.pressed} disabled={mode.disabled} onClick={mode.onToggle}>
          <Icon name={mode.icon} size={15} />
          {!compact && (
            <>
              <span>{mode.text}</span>
              {hints && <Kbd>{mode.keyHint}</Kbd>}
            </>
          )}
        </ToolButton>
      ))}
      <span className="toolbar-sep" />
      <DisplayAdjustmentsButton imageUrl={props.imageUrl} channelNames={image.channelNames} />
      {props.wide && <CalibrationChip image={image} scope={{ kind: 'analysis', analysisId: props.analysisId }} />}
      <span className="editor-toolbar-fill" />
      {activeLabel && (
        <span className="editor-active-label" title="Etiqueta activa" style={{ borderColor: activeLabel.color }}>
          <ColorDot color={activeLabel.color} size={8} round />
          <span className="ellipsis">{activeLabel.name}</span>
          <Kbd>{props.activePosition}</Kbd>
        </span>
      )}
    </div>
  );
}
