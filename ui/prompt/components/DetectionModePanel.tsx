// Cloud, hybrid or local detection for the project, the one label local
// mode gives every cell, the state of the local segmentation setup and,
// for the modes that call the AI, the tiling panel.
import { useAppStore } from '../../project/appStore';
import { Icon } from '../../shell/components';
import { isDesktop } from '../../shell/services';
import {
  DESKTOP_ONLY_LOCAL_TEXT,
  UNVERIFIED_LOCAL_TEXT,
  detectionModeText,
  detectionModeTexts,
  effectiveLocalLabelId,
  isLocalModelVerified,
} from '../../detection/detectionMode';
import { TilingPanel } from './TilingPanel';
import './detectionMode.css';

export function DetectionModePanel() {
  const project = useAppStore((s) => s.project);
  const updateProject = useAppStore((s) => s.updateProject);
  const go = useAppStore((s) => s.go);
  const localModel = useAppStore((s) => s.settings.localModel);
  const running = useAppStore((s) => s.runner.active);
  if (!project) return null;

  const desktop = isDesktop;
  const mode = project.detectionMode ?? 'cloud';
  const localLabel = effectiveLocalLabelId(project);
  const needsLocal = mode === 'hybrid' || mode === 'local';
  const warnLocal = needsLocal && (!desktop || !isLocalModelVerified(localModel));

  return (
    <div className="mode-panel">
      <div className="mode-head">
        <span className="mode-title">Modo de detección</span>
        <div className="seg" role="group" aria-label="Modo de detección">
          {detectionModeTexts.map((t) => (
            <button
              key={t.mode}
              type="button"
              aria-pressed={mode === t.mode}
              title={t.explanation}
              disabled={running}
              onClick={() => updateProject((p) => ({ ...p, detectionMode: t.mode }))}
            >
              {t.label}
            </button>
          ))}
        </div>
      </div>
      <p className="muted mode-explain" style={{ margin: 0 }}>
        {detectionModeText(mode).explanation}
      </p>
      {mode === 'local' && (
        <div className="mode-row">
          <label htmlFor="local-label">Etiqueta para todas las células</label>
          <select
            id="local-label"
            className="select"
            value={localLabel ?? ''}
            disabled={project.labels.length === 0}
            onChange={(e) => {
              const id = e.target.value;
              updateProject((p) => ({ ...p, localLabelId: id }));
            }}
          >
            {project.labels.length === 0 ? (
              <option value="">Sin etiquetas</option>
            ) : (
              project.labels.map((l) => (
                <option key={l.id} value={l.id}>
                  {l.name}
                </option>
              ))
            )}
          </select>
        </div>
      )}
      {warnLocal && (
        <div className="banner warn" role="status">
          <Icon name="warning" className="banner-icon" />
          <span className="banner-text">{desktop ? UNVERIFIED_LOCAL_TEXT : DESKTOP_ONLY_LOCAL_TEXT}</span>
          {desktop && (
            <div className="banner-actions">
              <button type="button" className="btn btn-sm" onClick={() => go({ kind: 'settings', from: 'project' })}>
                Configurar
              </button>
            </div>
          )}
        </div>
      )}
      {mode !== 'local' && <TilingPanel />}
    </div>
  );
}
