// Shown before the first run of a draft analysis: what will be sent, to
// whom, how many calls and how much money it takes, what blocks the run or
// is doubtful, and an optional spending cap.
import { useEffect, useState } from 'react';
import { useAppStore } from '../../project/appStore';
import type { Analysis } from '../../project/types';
import { formatUsd } from '../../project/prices';
import { Icon, Modal } from '../../shell/components';
import { formatInt } from '../../shell/format';
import { isDesktop } from '../../shell/services';
import { updateAnalysis } from '../analysisRecords';
import { analyzeSetup, capToStore } from '../analyzeSetup';
import { preloadRunnerEngine } from '../preloadEngine';
import { UsdInput } from './UsdInput';
import './analyzeDialog.css';

export interface AnalyzeDialogProps {
  analysis: Analysis;
  onConfirm: () => void;
  onClose: () => void;
}

/** A stored cap as the user would type it ("0,5"). */
function capFieldText(cap: number | undefined): string {
  return cap === undefined ? '' : String(cap).replace('.', ',');
}

export function AnalyzeDialog({ analysis, onConfirm, onClose }: AnalyzeDialogProps) {
  const project = useAppStore((s) => s.project);
  const settings = useAppStore((s) => s.settings);
  const keyStatus = useAppStore((s) => (s.project ? s.keyStatus[s.project.provider] : 'unknown'));
  const online = useAppStore((s) => s.online);
  const go = useAppStore((s) => s.go);
  const [capText, setCapText] = useState(() => capFieldText(analysis.costCapUsd));
  // The run's engine is loaded while the dialog is read (when the batch
  // did not load it already), so the run starts without that wait.
  useEffect(preloadRunnerEngine, []);
  if (!project) return null;

  const setup = analyzeSetup({
    project,
    analysis,
    prices: settings.prices,
    localModel: settings.localModel,
    keyStatus,
    online,
    desktop: isDesktop,
    capText,
  });
  const openSettings = () => go({ kind: 'settings', from: 'project' });

  const confirm = () => {
    if (!setup.canAnalyze) return;
    const cap = capToStore(analysis, setup.cap);
    if (cap.changed) {
      updateAnalysis(analysis.id, (a) => {
        const next = { ...a, costCapUsd: cap.value };
        if (cap.value === undefined) delete next.costCapUsd;
        return next;
      });
    }
    onConfirm();
    onClose();
  };

  const costText = setup.estimatedCost === undefined ? '–' : `≈ ${formatUsd(setup.estimatedCost)}`;

  return (
    <Modal
      title={setup.title}
      onClose={onClose}
      width={540}
      footer={
        <div className="analyze-foot">
          {setup.offerKeySetup && (
            <button type="button" className="btn" onClick={openSettings}>
              <Icon name="key" />
              Configurar API key
            </button>
          )}
          <span className="analyze-foot-spacer" />
          <button type="button" className="btn" onClick={onClose}>
            Cancelar
          </button>
          <button type="button" className="btn btn-primary" disabled={!setup.canAnalyze} onClick={confirm} autoFocus>
            <Icon name="play" />
            Analizar
          </button>
        </div>
      }
    >
      <div className="analyze-body">
        <div className="analyze-tiles">
          <div className="analyze-tile">
            <span className="analyze-tile-label">Imágenes</span>
            <span className="analyze-tile-value">{formatInt(setup.pending.length)}</span>
          </div>
          <div className="analyze-tile">
            <span className="analyze-tile-label">Pedidos a la IA</span>
            <span className="analyze-tile-value">≈ {formatInt(setup.estimate.calls)}</span>
          </div>
          <div className="analyze-tile">
            <span className="analyze-tile-label">Costo estimado</span>
            <span className="analyze-tile-value">{costText}</span>
          </div>
        </div>

        <p className="analyze-note">
          {setup.note.priceKnown ? (
            setup.note.text
          ) : (
            <>
              Precio desconocido para {setup.note.model} ·{' '}
              <a
                href="#"
                onClick={(e) => {
                  e.preventDefault();
                  openSettings();
                }}
              >
                cargalo en Configuración
              </a>{' '}
              para ver el costo.
            </>
          )}
        </p>

        <div className="field">
          <label className="field-label" htmlFor="cost-cap">
            Tope de gasto (opcional)
          </label>
          <div className="analyze-cap">
            <UsdInput id="cost-cap" value={capText} onChange={setCapText} invalid={setup.cap.kind === 'invalid'} width={140} placeholder="Sin tope" />
            <span className="analyze-cap-hint">
              El análisis se pausa al alcanzarlo
              {setup.spent > 0 && ` (ya gastado: ${formatUsd(setup.spent)})`}.
              {!setup.frozenPrice && ' Requiere conocer el precio del modelo.'}
            </span>
          </div>
        </div>

        {setup.tilingBanner && (
          <div className="banner info">
            <Icon name="layers" className="banner-icon" />
            <span className="banner-text">{setup.tilingBanner}</span>
          </div>
        )}

        <dl className="analyze-list">
          {setup.rows.map((row) => (
            <div key={row.label} style={{ display: 'contents' }}>
              <dt>{row.label}</dt>
              <dd>{row.value}</dd>
            </div>
          ))}
        </dl>

        {(setup.blocking.length > 0 || setup.warnings.length > 0) && (
          <div className="analyze-banners">
            {setup.blocking.map((text) => (
              <div key={text} className="banner danger" role="alert">
                <Icon name="error" className="banner-icon" />
                <span className="banner-text">{text}</span>
              </div>
            ))}
            {setup.warnings.map((text) => (
              <div key={text} className="banner warn" role="status">
                <Icon name="warning" className="banner-icon" />
                <span className="banner-text">{text}</span>
              </div>
            ))}
          </div>
        )}

        <div className="banner info">
          <Icon name="info" className="banner-icon" />
          <span className="banner-text">{setup.info}</span>
        </div>
      </div>
    </Modal>
  );
}
