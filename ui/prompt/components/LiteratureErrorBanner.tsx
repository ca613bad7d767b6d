// A failed reading or question, worded by the provider error table, with
// the way out it offers: the settings, or trying again.
import { appStore, useAppStore } from '../../project/appStore';
import { describeProviderError } from '../../providers/describeError';
import { Icon } from '../../shell/components';
import { providerName } from '../literature';

export function DocumentErrorBanner({ error, onRetry }: { error: unknown; onRetry: () => void }) {
  const provider = useAppStore((s) => (s.project ? providerName(s.project) : undefined));
  const view = describeProviderError(error, provider);
  const title = view.title === 'No se pudo completar la prueba' ? 'No se pudo leer el documento' : view.title;
  return (
    <div className="banner danger docs-error" role="alert">
      <Icon name="error" size={16} className="banner-icon" />
      <div className="banner-text">
        <div className="docs-error-title">{title}</div>
        <div className="muted">{view.body}</div>
      </div>
      <div className="banner-actions">
        {view.settings ? (
          <button type="button" className="btn btn-sm" onClick={() => appStore.getState().go({ kind: 'settings', from: 'project' })}>
            Configurar
          </button>
        ) : (
          <button type="button" className="btn btn-sm" onClick={onRetry}>
            Reintentar
          </button>
        )}
      </div>
    </div>
  );
}

