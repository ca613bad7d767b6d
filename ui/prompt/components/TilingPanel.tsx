// How large images are cut into overlapping tiles, and what that means for
// the project's largest image. Edits only the project's `tiling` record.
import { useMemo } from 'react';
import { useAppStore } from '../../project/appStore';
import type { TilingSettings } from '../../project/types';
import { defaultTiling } from '../../project/tiling';
import { formatInt } from '../../shell/format';
import {
  OVERLAP_PERCENT_RANGE,
  TILE_SIZE_RANGE,
  TILING_EXPLANATION,
  largestImageLine,
  overlapPercent,
  tilingModeOptions,
  withTiling,
} from '../../detection/detectionMode';
import './detectionMode.css';

export function TilingPanel() {
  const project = useAppStore((s) => s.project);
  const updateProject = useAppStore((s) => s.updateProject);
  const running = useAppStore((s) => s.runner.active);
  const tiling = project?.tiling ?? defaultTiling;
  const line = useMemo(() => (project ? largestImageLine(project, tiling) : null), [project, tiling]);
  if (!project) return null;

  const change = (patch: Partial<TilingSettings>) => updateProject((p) => ({ ...p, tiling: withTiling(p, patch) }));
  const percent = overlapPercent(tiling.overlap);

  return (
    <div className="tiling-panel">
      <div className="tiling-head">
        <span className="tiling-title">Mosaicos para imágenes grandes</span>
        <div className="seg" role="group" aria-label="Mosaicos">
          {tilingModeOptions.map((o) => (
            <button
              key={o.mode}
              type="button"
              aria-pressed={tiling.mode === o.mode}
              title={o.tooltip}
              disabled={running}
              onClick={() => change({ mode: o.mode })}
            >
              {o.label}
            </button>
          ))}
        </div>
      </div>
      <p className="muted mode-explain" style={{ margin: 0 }}>
        {TILING_EXPLANATION}
      </p>
      {tiling.mode !== 'off' && (
        <div className="tiling-sliders">
          <label htmlFor="tile-size">Tamaño</label>
          <input
            id="tile-size"
            type="range"
            min={TILE_SIZE_RANGE.min}
            max={TILE_SIZE_RANGE.max}
            step={TILE_SIZE_RANGE.step}
            value={tiling.tileSize}
            disabled={running}
            onChange={(e) => change({ tileSize: Number(e.target.value) })}
          />
          <span className="tiling-value num">{formatInt(tiling.tileSize)} px</span>
          <label htmlFor="tile-overlap">Superposición</label>
          <input
            id="tile-overlap"
            type="range"
            min={OVERLAP_PERCENT_RANGE.min}
            max={OVERLAP_PERCENT_RANGE.max}
            step={OVERLAP_PERCENT_RANGE.step}
            value={percent}
            disabled={running}
            onChange={(e) => change({ overlap: Number(e.target.value) / 100 })}
          />
          <span className="tiling-value num">{percent} %</span>
        </div>
      )}
      {line && (
        <p className={line.tiled ? 'tiling-line' : 'tiling-line muted'} style={{ margin: 0 }}>
          {line.text}
        </p>
      )}
    </div>
  );
}
