// The local segmentation model (Cellpose on this computer): interpreter,
// model, diameter, GPU, and a test that records the version it found.
import { useState } from 'react';
import { appStore } from '../../project/appStore';
import { Icon } from '../../shell/components/Icon';
import { Toggle } from '../../shell/components/Toggle';
import { checkLocalModel, isDesktop } from '../../shell/services';
import {
  CELLPOSE_MODELS,
  CUSTOM_MODEL,
  FALLBACK_CELLPOSE_MODEL,
  applyLocalModelChange,
  isListedCellposeModel,
  parseDiameter,
  verifiedMark,
  verifiedText,
  type LocalModelChange,
} from '../settingsEdits';
import { errorText } from '../signInForm';

function updateLocalModel(change: LocalModelChange): void {
  const { settings, setSettings } = appStore.getState();
  setSettings({ localModel: applyLocalModelChange(settings.localModel, change) });
}

export function LocalModelCard({ desktop = isDesktop }: { desktop?: boolean }) {
  const local = appStore((s) => s.settings.localModel);
  const [custom, setCustom] = useState(() => !isListedCellposeModel(local.model));
  const [customText, setCustomText] = useState(local.model);
  const [diameterText, setDiameterText] = useState(String(local.diameter));
  const [testing, setTesting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const verified = verifiedMark(local);
  const off = !desktop;

  const test = async () => {
    setTesting(true);
    setError(null);
    try {
      const version = await checkLocalModel(appStore.getState().settings.localModel.python);
      updateLocalModel({ verified: verifiedText(version) });
    } catch (err) {
      updateLocalModel({ verified: undefined });
      setError(errorText(err));
    } finally {
      setTesting(false);
    }
  };

  let status;
  if (testing) {
    status = (
      <span className="key-status" style={{ color: 'var(--accent)' }}>
        <span className="spinner" aria-hidden="true" />
        Verificando…
      </span>
    );
  } else if (verified) {
    status = (
      <span className="key-status" style={{ color: 'var(--ok)' }}>
        <span className="dot" />
        Cellpose {verified}
      </span>
    );
  } else if (!desktop) {
    status = <span className="key-status muted">Solo en la app de escritorio</span>;
  } else {
    status = (
      <span className="key-status muted">
        <span className="dot" style={{ color: 'var(--faint)' }} />
        Sin verificar
      </span>
    );
  }

  return (
    <section className={`key-card local-model-card${off ? ' is-off' : ''}`} aria-label="Modelo local">
      <div className="key-card-head">
        <div className="key-card-title">
          <div className="key-card-name">Modelo local</div>
          <div className="key-card-product">Cellpose, en este equipo</div>
        </div>
        {status}
      </div>

      <div className="field">
        <label className="field-label" htmlFor="local-python">
          Python
        </label>
        <input
          id="local-python"
          className="input"
          spellCheck={false}
          autoComplete="off"
          autoCorrect="off"
          autoCapitalize="off"
          disabled={off}
          placeholder="python3 o la ruta al Python de tu entorno (venv/conda)"
          value={local.python}
          onChange={(e) => updateLocalModel({ python: e.target.value })}
        />
        <div className="field-hint local-model-hint">
          Necesita Cellpose instalado: <code className="code">pip install cellpose</code>
        </div>
      </div>

      <div className="local-model-grid">
        <div className="field">
          <label className="field-label" htmlFor="local-model">
            Modelo
          </label>
          {custom ? (
            <div className="key-row">
              <input
                id="local-model"
                className="input"
                spellCheck={false}
                disabled={off}
                placeholder="Nombre o ruta del modelo"
                value={customText}
                onChange={(e) => {
                  setCustomText(e.target.value);
                  updateLocalModel({ model: e.target.value.trim() });
                }}
              />
              <button
                type="button"
                className="btn"
                disabled={off}
                onClick={() => {
                  setCustom(false);
                  setCustomText(FALLBACK_CELLPOSE_MODEL);
                  updateLocalModel({ model: FALLBACK_CELLPOSE_MODEL });
                }}
              >
                Lista
              </button>
            </div>
          ) : (
            <select
              id="local-model"
              className="select"
              disabled={off}
              value={local.model}
              onChange={(e) => {
                if (e.target.value === CUSTOM_MODEL) {
                  setCustomText(local.model);
                  setCustom(true);
                } else {
                  updateLocalModel({ model: e.target.value });
                }
              }}
            >
              {CELLPOSE_MODELS.map((m) => (
                <option key={m.value} value={m.value}>
                  {m.label}
                </option>
              ))}
              <option value={CUSTOM_MODEL}>Otro…</option>
            </select>
          )}
        </div>
        <div className="field">
          <label className="field-label" htmlFor="local-diameter">
            Diámetro (px)
          </label>
          <input
            id="local-diameter"
            className="input"
            type="number"
            min={0}
            step={1}
            disabled={off}
            value={diameterText}
            onChange={(e) => {
              setDiameterText(e.target.value);
              updateLocalModel({ diameter: parseDiameter(e.target.value) });
            }}
            onBlur={() => setDiameterText(String(appStore.getState().settings.localModel.diameter))}
          />
        </div>
      </div>
      <div className="muted local-model-note">Diámetro 0 = automático.</div>

      <div className="key-test-row local-model-actions">
        <label className="local-gpu">
          <Toggle checked={local.useGpu} label="Usar GPU" onChange={(v) => !off && updateLocalModel({ useGpu: v })} />
          <span>Usar GPU (si Cellpose la detecta)</span>
        </label>
        <button type="button" className="btn" disabled={off || testing} onClick={() => void test()}>
          {testing ? <span className="spinner" aria-hidden="true" /> : <Icon name="refresh" size={14} />}
          Probar
        </button>
      </div>

      {error && (
        <div className="key-error" role="alert">
          <Icon name="error" size={14} />
          <span>{error}</span>
        </div>
      )}

      <p className="muted local-model-footer">
        En modo <strong>local</strong> las imágenes nunca salen de este equipo. En modo <strong>híbrido</strong> se envía al proveedor una sola imagen
        por llamada, con las células candidatas numeradas, para que la IA las clasifique. El modo se elige en la solapa Prompt de cada proyecto.
      </p>
    </section>
  );
}
