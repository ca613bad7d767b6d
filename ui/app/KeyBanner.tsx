// The notice under the workspace header when the project's AI provider can't
// be used: no connection, no key, or a rejected key.
import { useState } from 'react';
import { appStore } from '../project/appStore';
import { PROVIDERS, providerById } from '../providers/catalog';
import type { ProjectTab } from '../project/appStore';
import { Icon } from '../shell/components/Icon';
import { modelForProvider } from './providerSwitch';

const AI_TABS: readonly ProjectTab[] = ['prompt', 'analysis', 'documents'];

export function KeyBanner({ tab }: { tab: ProjectTab }) {
  // What the banner depends on alone: a run's writes to the project do not redraw it.
  const hasProject = appStore((s) => s.project !== null);
  const provider = appStore((s) => s.project?.provider);
  const detectionMode = appStore((s) => s.project?.detectionMode);
  const keyStatus = appStore((s) => s.keyStatus);
  const keyError = appStore((s) => s.keyError);
  const online = appStore((s) => s.online);
  // "Reintentar" keeps the banner in place while it tests, then shows the result.
  const [retrying, setRetrying] = useState(false);
  const [retryResult, setRetryResult] = useState<string | null>(null);
  if (!hasProject || !AI_TABS.includes(tab)) return null;
  // Local detection needs no provider, but reading documents always does.
  if (detectionMode === 'local' && tab !== 'documents') return null;
  const info = provider === undefined ? undefined : providerById(provider);
  if (!info) return null;
  const status = keyStatus[info.id];
  const { go, testKey, updateProject, toast, settings } = appStore.getState();
  const toSettings = () => go({ kind: 'settings', from: 'project' });

  const retry = async () => {
    setRetrying(true);
    setRetryResult(null);
    const ok = await testKey(info.id);
    setRetrying(false);
    if (ok && appStore.getState().online) {
      toast(`Conexión con ${info.name} verificada`, 'ok');
    } else {
      setRetryResult(appStore.getState().keyError[info.id] || 'Sigue sin conexión.');
    }
  };

  if (!online || status === 'offline' || retrying) {
    return (
      <div className="banner danger key-banner" role="alert">
        <Icon name="wifiOff" className="banner-icon" />
        <div className="banner-text">
          <strong>Sin conexión.</strong>{' '}
          <span className="muted">
            Podés seguir anotando y revisando resultados; para analizar hace falta internet. Los análisis en curso se pausan y se retoman donde
            quedaron.
          </span>
          {retryResult && !retrying && <div className="key-banner-result">{retryResult}</div>}
        </div>
        <div className="banner-actions">
          <button type="button" className="btn btn-sm" disabled={retrying} aria-busy={retrying} onClick={() => void retry()}>
            {retrying && <span className="spinner" aria-hidden="true" />}
            {retrying ? 'Probando…' : 'Reintentar'}
          </button>
        </div>
      </div>
    );
  }

  if (status === 'missing') {
    const other = PROVIDERS.find((p) => p.id !== info.id && keyStatus[p.id] === 'valid');
    const useOther = () => {
      if (!other) return;
      const model = modelForProvider(settings, other);
      updateProject((p) => ({ ...p, provider: other.id, model }));
      toast(`Este proyecto ahora usa ${other.product}`, 'ok');
    };
    return (
      <div className="banner warn key-banner" role="alert">
        <Icon name="key" className="banner-icon" />
        <div className="banner-text">
          <strong>Falta la clave de API de {info.name}.</strong>{' '}
          <span className="muted">
            Cargala en Configuración
            {other && `, o pasá este proyecto a ${other.product}, que ya tiene clave`}. Desde el selector de arriba a la derecha podés cambiar de
            proveedor cuando quieras.
          </span>
        </div>
        <div className="banner-actions">
          {other && (
            <button type="button" className="btn btn-sm" onClick={useOther}>
              Usar {other.product}
            </button>
          )}
          <button type="button" className="btn btn-sm btn-primary" onClick={toSettings}>
            Configurar
          </button>
        </div>
      </div>
    );
  }

  if (status === 'invalid') {
    return (
      <div className="banner danger key-banner" role="alert">
        <Icon name="error" className="banner-icon" />
        <div className="banner-text">
          <strong>La clave de API de {info.name} no es válida.</strong>{' '}
          <span className="muted">{keyError[info.id] || 'El proveedor rechazó la clave.'}</span>
        </div>
        <div className="banner-actions">
          <button type="button" className="btn btn-sm" onClick={toSettings}>
            Revisar clave
          </button>
        </div>
      </div>
    );
  }

  return null;
}
