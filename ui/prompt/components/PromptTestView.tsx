// The prompt test's image with the hand marks and the test's detections,
// the tile outlines, the summary row and the per-label counts.
import { useMemo } from 'react';
import type { Project } from '../../project/types';
import { ImageCanvas, type CanvasOverlayContext } from '../../images/components/ImageCanvas';
import { DisplayAdjustmentsButton } from '../../images/components/DisplayAdjustmentsButton';
import { useDisplayFilter } from '../../images/useDisplayFilter';
import { effectivePixelSize } from '../../images/calibration';
import { tilesForImage } from '../../detection/detectImage';
import type { Tile } from '../../project/tiling';
import { useStoredPicture } from '../../images/useStoredImageUrl';
import { ColorDot } from '../../detection/components/ColorDot';
import { Toggle } from '../../shell/components';
import { MISSING, formatInt } from '../../shell/format';
import {
  HAND_COUNT_TOOLTIP,
  HAND_MARKS_NOTE,
  SHAPE_TAG_LIMIT,
  labelCounts,
  resultCostText,
  resultCountText,
  testShapes,
  type TestEntry,
  type TestResult,
} from '../promptTest';

export interface PromptTestViewProps {
  project: Project;
  entry: TestEntry;
  result: TestResult | undefined;
  running: boolean;
  providerName: string;
  showMarks: boolean;
  onShowMarks: (on: boolean) => void;
  showTiles: boolean;
  onShowTiles: (on: boolean) => void;
}

function TileOutlines({ tiles, ctx }: { tiles: readonly Tile[]; ctx: CanvasOverlayContext }) {
  return (
    <>
      {tiles.map((t, i) => {
        const r = ctx.toScreen({ x: t.x / ctx.imgW, y: t.y / ctx.imgH, w: t.w / ctx.imgW, h: t.h / ctx.imgH });
        return (
          <div key={i} className="prompt-tile" style={{ left: r.left, top: r.top, width: r.width, height: r.height }}>
            <span className="prompt-tile-number num">{i + 1}</span>
          </div>
        );
      })}
    </>
  );
}

export function PromptTestView(props: PromptTestViewProps) {
  const { project, entry, result, running, providerName, showMarks, showTiles } = props;
  const picture = useStoredPicture(project.id, entry.key);
  const url = picture.preview ?? picture.src;
  const display = useDisplayFilter();
  const { width, height } = entry.image;
  const tiles = useMemo(
    () => tilesForImage({ detectionMode: project.detectionMode, tiling: project.tiling }, { width, height }),
    [project.detectionMode, project.tiling, width, height],
  );
  const training = entry.marks !== undefined;
  const shapes = useMemo(
    () => testShapes(entry.marks, result?.detections, project.labels, training && showMarks),
    [entry.marks, result, project.labels, training, showMarks],
  );
  const counts = labelCounts(project.labels, result, entry.marks);
  const tiled = tiles.length > 1;

  return (
    <>
      <div className="prompt-test-canvas">
        {display.defs}
        <ImageCanvas
          src={picture.src}
          screen={picture.screen}
          preview={picture.preview}
          onWantFull={picture.wantFull}
          imgW={width}
          imgH={height}
          shapes={shapes}
          tool="view"
          fitKey={entry.key}
          showTags={shapes.length < SHAPE_TAG_LIMIT}
          imageFilter={display.filter}
          pixelSizeUm={effectivePixelSize(entry.image, project) ?? null}
          renderOverlay={tiled && showTiles ? (ctx) => <TileOutlines tiles={tiles} ctx={ctx} /> : undefined}
        >
          <div className="prompt-test-adjust">
            <DisplayAdjustmentsButton imageUrl={url} channelNames={entry.image.channelNames} />
          </div>
          {running && (
            <div className="prompt-test-badge" role="status">
              <span className="spinner" aria-hidden="true" />
              Analizando con {providerName}…
            </div>
          )}
        </ImageCanvas>
      </div>
      <div className="prompt-test-summary">
        <strong className="num">{resultCountText(result)}</strong>
        {result && <span className="muted num">{resultCostText(result)}</span>}
        <span className="prompt-test-toggles">
          {tiled && (
            <span className="prompt-toggle" title={`Esta imagen se analiza en ${tiles.length} mosaicos`}>
              <Toggle checked={showTiles} onChange={props.onShowTiles} label={`Ver mosaicos (${tiles.length})`} />
              <span aria-hidden="true">Ver mosaicos ({tiles.length})</span>
            </span>
          )}
          {training && (
            <span className="prompt-toggle">
              <Toggle checked={showMarks} onChange={props.onShowMarks} label="Mostrar mis marcas" />
              <span aria-hidden="true">Mostrar mis marcas</span>
            </span>
          )}
        </span>
      </div>
      {counts.length > 0 && (
        <>
          <ul className="prompt-test-counts">
            {counts.map(({ label, ai, hand }) => (
              <li key={label.id} className="prompt-test-count">
                <ColorDot color={label.color} size={8} round />
                <span className="ellipsis">{label.name}</span>
                <strong className="num">{ai === null ? MISSING : formatInt(ai)}</strong>
                {hand !== null && (
                  <span className="muted num" title={HAND_COUNT_TOOLTIP}>
                    / {formatInt(hand)}
                  </span>
                )}
              </li>
            ))}
          </ul>
          {training && <p className="faint prompt-test-note">{HAND_MARKS_NOTE}</p>}
        </>
      )}
    </>
  );
}
