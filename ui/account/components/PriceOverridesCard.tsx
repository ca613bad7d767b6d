// The model prices used for estimates and the spending cap: the reference
// table with the user's own prices laid over it.
import { Fragment, useState } from 'react';
import { appStore, errorText } from '../../project/appStore';
import { PROVIDERS } from '../../providers/catalog';
import { openExternalUrl } from '../../providers/components/openExternalUrl';
import { PRICING_PAGES, REFERENCE_PRICES, priceForModel } from '../../project/prices';
import type { Price } from '../../project/types';
import { Icon } from '../../shell/components/Icon';
import { addPriceId, priceRowAction, priceRowIds, withPriceChange, withoutOverride } from '../settingsEdits';
import { PriceInput } from './PriceInput';

const REFERENCE_IDS = Object.keys(REFERENCE_PRICES);

function setPrices(prices: Record<string, Price>): void {
  appStore.getState().setSettings({ prices });
}

export function PriceOverridesCard() {
  const overrides = appStore((s) => s.settings.prices);
  const models = appStore((s) => s.settings.models);
  const projectModel = appStore((s) => s.project?.model);
  const [typed, setTyped] = useState('');
  // Models added without any known price: rows only, until a price is typed.
  const [added, setAdded] = useState<string[]>([]);

  const rows = priceRowIds(
    REFERENCE_IDS,
    PROVIDERS.map((p) => models[p.id]),
    projectModel,
    overrides,
    added,
  );

  const change = (id: string, part: Partial<Price>) => {
    const current = appStore.getState().settings.prices;
    setPrices(withPriceChange(id, current, priceForModel, part));
  };

  const add = () => {
    const next = addPriceId(typed, appStore.getState().settings.prices, added, priceForModel);
    if (!next) return;
    setPrices(next.overrides);
    setAdded(next.added);
    setTyped('');
  };

  const openPage = (link: string) => {
    openExternalUrl(link).catch((err: unknown) => appStore.getState().toast(errorText(err), 'error'));
  };

  return (
    <div className="settings-card">
      <p className="muted price-intro">
        Precios de referencia de noviembre de 2026; verificalos en la web de cada proveedor:{' '}
        {PRICING_PAGES.map((page, i) => (
          <Fragment key={page.name}>
            {i > 0 && ' · '}
            <a
              href={page.link}
              onClick={(e) => {
                e.preventDefault();
                openPage(page.link);
              }}
            >
              {page.name}
            </a>
          </Fragment>
        ))}
        . Se usan para estimar el costo antes de analizar y para el tope de gasto.
      </p>
      <div className="table-x">
        <table className="table price-table">
          <thead>
            <tr>
              <th>Modelo</th>
              <th className="r">Entrada (US$/M)</th>
              <th className="r">Salida (US$/M)</th>
              <th style={{ width: 110 }} aria-label="Acciones" />
            </tr>
          </thead>
          <tbody>
            {rows.map((id) => {
              const price = priceForModel(id, overrides);
              const action = priceRowAction(id, overrides, REFERENCE_IDS, price !== undefined);
              return (
                <tr key={id}>
                  <td>
                    <code className="code">{id}</code>
                    {!price && (
                      <span className="price-missing">
                        <Icon name="warning" size={12} />
                        sin precio
                      </span>
                    )}
                  </td>
                  <td className="r">
                    <PriceInput value={price?.input} label={`Precio de entrada de ${id}`} onCommit={(v) => change(id, { input: v })} />
                  </td>
                  <td className="r">
                    <PriceInput value={price?.output} label={`Precio de salida de ${id}`} onCommit={(v) => change(id, { output: v })} />
                  </td>
                  <td>
                    {action === 'reset' && (
                      <button type="button" className="btn btn-sm" title="Volver al precio de referencia" onClick={() => setPrices(withoutOverride(id, overrides))}>
                        Restablecer
                      </button>
                    )}
                    {action === 'remove' && (
                      <button
                        type="button"
                        className="btn btn-sm"
                        title="Quitar el precio"
                        onClick={() => {
                          setPrices(withoutOverride(id, overrides));
                          setAdded((a) => a.filter((x) => x !== id));
                        }}
                      >
                        Quitar
                      </button>
                    )}
                    {action === 'reference' && <span className="faint">referencia</span>}
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
      <div className="price-add">
        <input
          className="input"
          style={{ width: 260 }}
          aria-label="Otro modelo"
          placeholder="Otro modelo (p. ej. gemini-3-flash)"
          spellCheck={false}
          value={typed}
          onChange={(e) => setTyped(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              add();
            }
          }}
        />
        <button type="button" className="btn" disabled={typed.trim() === ''} onClick={add}>
          Agregar
        </button>
      </div>
    </div>
  );
}
