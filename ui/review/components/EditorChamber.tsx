// The counting chamber in the image editor: whether its panel shows (key N),
// the side-panel part (the chamber panel, or the box that lays the default
// grid), the grid overlay on the canvas, and the grid changes with their
// audit entries. Removing the grid offers an undo in its toast.
import { useState, type ReactNode } from 'react';
import { appStore } from '../../project/appStore';
import type { Analysis, AnalysisImage, HemocytometerGrid, Label } from '../../project/types';
import { Icon, Kbd } from '../../shell/components';
import type { CanvasOverlayContext } from '../../images/components/ImageCanvas';
import {
  FIT_REFUSED,
  changeHemocytometer,
  computeHemocytometer,
  defaultHemocytometer,
  fitGridToCalibration,
  setHemocytometer,
  type ChamberCell,
} from '../chamber';
import { HemocytometerOverlay } from './ChamberOverlay';
import { HemocytometerPanel } from './ChamberPanel';
import './Editor.css';

export interface EditorChamberOptions {
  analysis: Pick<Analysis, 'id'>;
  image: AnalysisImage;
  labels: readonly Label[];
  locked: boolean;
  /** µm per pixel of the image, when known. */
  umPerPixel: number | undefined;
  /** The overlay takes pointer presses (see `chamberTakesClicks`). */
  takesClicks: boolean;
  /** What the squares count (see `chamberCells`). */
  cells: readonly ChamberCell[];
}

export function removedGridText(imageName: string): string {
  return `Se quitó la cuadrícula de «${imageName}»: ya no cuenta en Resultados`;
}

export function useEditorChamber(options: EditorChamberOptions) {
  const { analysis, image, labels, locked, umPerPixel } = options;
  // Shown at first when the image the editor opens on has a grid.
  const [shown, setShown] = useState(() => image.hemocytometer !== undefined);
  const grid = image.hemocytometer;
  const result = grid ? computeHemocytometer(grid, options.cells) : null;
  const analysisId = analysis.id;
  const imageId = image.id;

  const change = (next: HemocytometerGrid) => {
    if (!locked) changeHemocytometer(analysisId, imageId, next);
  };

  const remove = () => {
    const done = setHemocytometer(analysisId, imageId, null);
    if (!done.ok || !done.prev) return;
    const prev = done.prev;
    appStore.getState().toast(removedGridText(image.name), 'ok', {
      label: 'Deshacer',
      run: () => setHemocytometer(analysisId, imageId, prev),
    });
  };

  const fit = () => {
    if (!grid || umPerPixel === undefined) return;
    const fitted = fitGridToCalibration(grid, image, umPerPixel);
    if (fitted) change(fitted);
    else appStore.getState().toast(FIT_REFUSED, 'error');
  };

  const hide = () => setShown(false);
  const sizeKnown = image.width > 0 && image.height > 0;

  let panel: ReactNode = null;
  if (shown && grid && result) {
    panel = (
      <HemocytometerPanel
        grid={grid}
        result={result}
        labels={labels}
        readOnly={locked}
        onChange={change}
        onClose={hide}
        onRemove={remove}
        onFit={umPerPixel !== undefined && !locked ? fit : undefined}
      />
    );
  } else if (shown) {
    panel = (
      <section className="editor-chamber-box" aria-label="Cámara de Neubauer">
        <div className="editor-chamber-head">
          <span className="panel-title">Cámara de Neubauer</span>
          <Kbd>N</Kbd>
          <span className="editor-grow" />
          <button type="button" className="btn btn-sm btn-ghost btn-icon" aria-label="Ocultar cámara de Neubauer" title="Ocultar" onClick={hide}>
            <Icon name="close" size={13} />
          </button>
        </div>
        {locked ? (
          <p className="muted">Esta imagen no tiene cuadrícula y el análisis está bloqueado.</p>
        ) : (
          <>
            <p className="muted">Esta imagen no tiene cuadrícula. Solo las imágenes donde la ubicás entran en el resumen de Resultados.</p>
            <button
              type="button"
              className="btn btn-sm"
              disabled={!sizeKnown}
              onClick={() => setHemocytometer(analysisId, imageId, defaultHemocytometer(image, labels))}
            >
              Usar cámara en esta imagen
            </button>
          </>
        )}
      </section>
    );
  }

  const overlay =
    shown && grid && result
      ? (ctx: CanvasOverlayContext) => (
          <HemocytometerOverlay ctx={ctx} grid={grid} result={result} interactive={options.takesClicks} onChange={change} />
        )
      : undefined;

  return { shown, toggle: () => setShown((s) => !s), panel, overlay };
}
