// The image canvas's zoom controls at its bottom-right corner.
import { Icon } from '../../shell/components';
import { formatInt } from '../../shell/format';
import { zoomPercent } from '../canvasView';

export interface CanvasControlsProps {
  scale: number;
  /** The canvas is too narrow for the zoom percentage. */
  narrow: boolean;
  /** Full-screen mode is not offered inside dialogs. */
  inDialog: boolean;
  fullscreen: boolean;
  onZoomOut: () => void;
  onZoomIn: () => void;
  onFit: () => void;
  onToggleFullscreen: () => void;
}

function ControlButton({ title, icon, onClick }: { title: string; icon: Parameters<typeof Icon>[0]['name']; onClick: () => void }) {
  return (
    <button type="button" className="btn btn-ghost btn-icon" title={title} aria-label={title} onClick={onClick}>
      <Icon name={icon} size={15} />
    </button>
  );
}

export function CanvasControls(props: CanvasControlsProps) {
  const fsTitle = props.fullscreen ? 'Salir de pantalla completa (F o Esc)' : 'Pantalla completa: solo la imagen (F)';
  return (
    <div className="image-canvas-controls">
      <ControlButton title="Alejar (−)" icon="zoomOut" onClick={props.onZoomOut} />
      {!props.narrow && <span className="image-canvas-zoom">{`${formatInt(zoomPercent(props.scale))} %`}</span>}
      <ControlButton title="Acercar (+)" icon="zoomIn" onClick={props.onZoomIn} />
      <ControlButton title="Ajustar a la ventana (0)" icon="fit" onClick={props.onFit} />
      {!props.inDialog && (
        <ControlButton title={fsTitle} icon={props.fullscreen ? 'shrink' : 'expand'} onClick={props.onToggleFullscreen} />
      )}
    </div>
  );
}
