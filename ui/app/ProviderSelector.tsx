// The open project's AI provider and model in the workspace header, with a
// menu to move the project to another provider.
import { appStore } from '../project/appStore';
import { PROVIDERS, modelDisplayName, providerById } from '../providers/catalog';
import { DropdownMenu, type MenuEntry } from '../shell/components/DropdownMenu';
import { Icon } from '../shell/components/Icon';
import { KEY_STATUS_WORD, modelForProvider, switchNotice } from './providerSwitch';

export function ProviderSelector() {
  // The provider and model alone: a run's writes to the project do not redraw the header.
  const provider = appStore((s) => s.project?.provider);
  const model = appStore((s) => s.project?.model);
  const settings = appStore((s) => s.settings);
  const keyStatus = appStore((s) => s.keyStatus);
  const online = appStore((s) => s.online);
  const running = appStore((s) => s.runner.active);
  if (provider === undefined || model === undefined) return null;

  const info = providerById(provider);
  const status = info ? keyStatus[info.id] : 'unknown';
  const word = !online ? 'Sin conexión' : KEY_STATUS_WORD[status];
  const missing = online && status === 'missing';
  const dot = word ? (missing ? 'var(--warn)' : 'var(--danger)') : status === 'valid' ? 'var(--ok)' : 'var(--faint)';
  const wordColour = missing ? 'var(--warn)' : 'var(--danger)';

  const choose = (id: string) => {
    const next = providerById(id);
    const state = appStore.getState();
    if (!next || !state.project || state.project.provider === next.id) return;
    const nextModel = modelForProvider(state.settings, next);
    state.updateProject((p) => ({ ...p, provider: next.id, model: nextModel }));
    const notice = switchNotice(next, nextModel, state.keyStatus[next.id]);
    state.toast(notice.text, notice.kind);
    if (notice.toSettings) state.go({ kind: 'settings', from: 'project' });
  };

  const items: MenuEntry[] = [
    ...PROVIDERS.map((p) => {
      const s = keyStatus[p.id];
      return {
        label: `${p.product} · ${modelDisplayName(modelForProvider(settings, p))}`,
        icon: p.id === provider ? ('check' as const) : undefined,
        inset: true,
        shortcut: s === 'missing' ? 'sin clave' : s === 'invalid' ? 'clave inválida' : undefined,
        disabled: running,
        onSelect: () => choose(p.id),
      };
    }),
    'sep',
    { label: 'Claves y modelos…', icon: 'settings', onSelect: () => appStore.getState().go({ kind: 'settings', from: 'project' }) },
  ];

  return (
    <DropdownMenu
      align="right"
      header={
        <>
          <div style={{ fontWeight: 600 }}>IA de este proyecto</div>
          <div className="muted">
            {running ? 'Hay un análisis en curso: pausalo para cambiar de proveedor.' : 'Se usa para probar el prompt, analizar y leer documentos.'}
          </div>
        </>
      }
      items={items}
      trigger={(toggle, open) => (
        <button
          type="button"
          className="provider-trigger"
          title={`${info?.name ?? provider} · ${model} · tocá para cambiar`}
          aria-haspopup="menu"
          aria-expanded={open}
          onClick={toggle}
        >
          <span className="dot" style={{ background: dot }} />
          <span className="ellipsis">{modelDisplayName(model)}</span>
          {word && <span style={{ color: wordColour, whiteSpace: 'nowrap' }}>· {word}</span>}
          <Icon name="chevronDown" size={13} className="chev" />
        </button>
      )}
    />
  );
}
