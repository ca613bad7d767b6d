// One AI provider's API key on the settings screen: enter, test, replace and
// remove it, and choose the provider's model.
import { useEffect, useState } from 'react';
import { appStore, errorText } from '../../project/appStore';
import { Field } from '../../shell/components/Field';
import { Icon } from '../../shell/components/Icon';
import { pluralize } from '../../shell/format';
import { isDesktop, keyService } from '../../shell/services';
import type { ProviderInfo } from '../../providers/catalog';
import { KeyStatusBadge } from './KeyStatusBadge';
import { openExternalUrl } from '../../providers/components/openExternalUrl';

/** The model menu: the chosen model first, then the listed (or catalogue) models, without repeats. */
export function modelOptions(chosen: string | undefined, listed: readonly string[] | undefined, catalogue: readonly string[]): string[] {
  const out: string[] = [];
  for (const id of [chosen, ...(listed ?? catalogue)]) {
    if (id && !out.includes(id)) out.push(id);
  }
  return out;
}

export function ProviderKeyCard({ info }: { info: ProviderInfo }) {
  const provider = info.id;
  const status = appStore((s) => s.keyStatus[provider]);
  const keyError = appStore((s) => s.keyError[provider]);
  const listed = appStore((s) => s.availableModels[provider]);
  const chosen = appStore((s) => s.settings.models[provider]);

  const [typed, setTyped] = useState('');
  const [reveal, setReveal] = useState(false);
  // Whether a key is stored, asked of the key store itself: a key that was
  // only tested (never saved) can be "valid" without being stored.
  const [stored, setStored] = useState<boolean | null>(null);
  const [editing, setEditing] = useState(false);

  useEffect(() => {
    let live = true;
    keyService
      .has(provider)
      .then((has) => live && setStored(has))
      .catch(() => live && setStored(false));
    return () => {
      live = false;
    };
  }, [provider, status]);

  // Editing goes on whenever no key is stored and off whenever one is.
  useEffect(() => {
    if (stored !== null) setEditing(!stored);
  }, [stored]);

  const blank = typed.trim() === '';
  const checking = status === 'checking';

  const save = async () => {
    if (blank) return;
    const { refreshKeyStatus, testKey, toast } = appStore.getState();
    try {
      await keyService.set(provider, typed);
    } catch (err) {
      toast(errorText(err), 'error');
      return;
    }
    setTyped('');
    setReveal(false);
    setStored(true);
    // A key was stored already when this one replaced it, so the change of
    // `stored` above may be no change at all: leave editing here.
    setEditing(false);
    await refreshKeyStatus(provider);
    const ok = await testKey(provider);
    if (ok) toast(`Clave de ${info.name} guardada y verificada`, 'ok');
    else toast('Clave guardada, pero la prueba falló', 'error');
  };

  const remove = async () => {
    try {
      await keyService.remove(provider);
    } catch (err) {
      appStore.getState().toast(errorText(err), 'error');
      return;
    }
    appStore.setState((s) => {
      const keyError = { ...s.keyError };
      delete keyError[provider];
      return { keyStatus: { ...s.keyStatus, [provider]: 'missing' }, keyError };
    });
    setStored(false);
    setEditing(true);
  };

  const test = () => {
    const override = editing && !blank ? typed.trim() : undefined;
    void appStore.getState().testKey(provider, override);
  };

  const chooseModel = (model: string) => {
    const { settings, setSettings } = appStore.getState();
    setSettings({ models: { ...settings.models, [provider]: model } });
  };

  const openKeyPage = () => {
    openExternalUrl(info.keyUrl).catch((err: unknown) => appStore.getState().toast(errorText(err), 'error'));
  };

  const options = modelOptions(chosen, listed, info.models);
  const inputId = `key-${provider}`;

  return (
    <section className="key-card" aria-label={info.name}>
      <div className="key-card-head">
        <div className="key-card-title">
          <div className="key-card-name">
            {info.name}
            {info.recommended && <span className="chip">Recomendado</span>}
          </div>
          <div className="key-card-product">{info.product}</div>
        </div>
        <KeyStatusBadge status={status} />
      </div>

      <div className="field">
        <div className="key-field-head">
          <label className="field-label" htmlFor={editing ? inputId : undefined}>
            Clave de API
          </label>
          <a
            href={info.keyUrl}
            onClick={(e) => {
              e.preventDefault();
              openKeyPage();
            }}
          >
            Obtener una clave
          </a>
        </div>
        {editing ? (
          <div className="key-row">
            <div className="key-input-wrap">
              <input
                id={inputId}
                className="input"
                type={reveal ? 'text' : 'password'}
                placeholder={info.keyHint}
                autoComplete="off"
                autoCorrect="off"
                autoCapitalize="off"
                spellCheck={false}
                value={typed}
                onChange={(e) => setTyped(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') {
                    e.preventDefault();
                    void save();
                  }
                }}
              />
              <button
                type="button"
                className="btn btn-ghost btn-icon key-eye"
                aria-label={reveal ? 'Ocultar clave' : 'Mostrar clave'}
                title={reveal ? 'Ocultar clave' : 'Mostrar clave'}
                onClick={() => setReveal((r) => !r)}
              >
                <Icon name={reveal ? 'eyeOff' : 'eye'} size={15} />
              </button>
            </div>
            <button type="button" className="btn btn-primary" disabled={blank} onClick={() => void save()}>
              Guardar
            </button>
            {stored && (
              <button type="button" className="btn" onClick={() => setEditing(false)}>
                Cancelar
              </button>
            )}
          </div>
        ) : (
          <div className="key-row">
            <div className="key-locked">
              <Icon name="lock" size={14} />
              <span className="key-dots">••••••••••••</span>
              <span className="ellipsis">{isDesktop ? 'en el llavero del sistema' : 'en este navegador (modo desarrollo)'}</span>
            </div>
            <button type="button" className="btn" onClick={() => setEditing(true)}>
              Reemplazar
            </button>
            <button type="button" className="btn btn-danger" onClick={() => void remove()}>
              Quitar
            </button>
          </div>
        )}
        {keyError && (status === 'invalid' || status === 'offline') && (
          <div className="key-error" role="alert">
            <Icon name="error" size={14} />
            <span>{keyError}</span>
          </div>
        )}
      </div>

      <Field id={`model-${provider}`} label="Modelo">
        <select id={`model-${provider}`} className="select" value={chosen ?? ''} onChange={(e) => chooseModel(e.target.value)}>
          {options.map((id) => (
            <option key={id} value={id}>
              {id}
            </option>
          ))}
        </select>
      </Field>

      <div className="key-test-row">
        <button type="button" className="btn" disabled={checking || (!stored && (!editing || blank))} onClick={test}>
          {checking ? <span className="spinner" aria-hidden="true" /> : <Icon name="refresh" size={14} />}
          Probar conexión
        </button>
        {status === 'valid' && listed && (
          <span className="muted" style={{ fontSize: 12 }}>
            {pluralize(listed.length, 'modelo disponible', 'modelos disponibles')} con esta clave
          </span>
        )}
      </div>
    </section>
  );
}
