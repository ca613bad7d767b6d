// The head row of a batch: its name as an inline field, its status, the
// lock, the slot for the run controls and the "more" menu (calibration,
// duplicate, lock).
import type { ReactNode } from 'react';
import type { Analysis } from '../../project/types';
import { DropdownMenu, Icon, MiddleCut, type MenuEntry } from '../../shell/components';
import { formatDateTime } from '../../shell/format';
import { updateAnalysis } from '../analysisRecords';
import { nameOnLeave, shownStatus } from '../batchPanel';

export interface BatchPanelHeadProps {
  analysis: Analysis;
  isRunning: boolean;
  /** The review-queue button and the run controls. */
  children?: ReactNode;
  onCalibrate: () => void;
  onDuplicate: () => void;
  onLock: () => void;
}

function setName(analysisId: string, name: string): void {
  updateAnalysis(analysisId, (a) => (a.name === name ? a : { ...a, name }));
}

export function BatchPanelHead({ analysis, isRunning, children, onCalibrate, onDuplicate, onLock }: BatchPanelHeadProps) {
  const status = shownStatus(analysis);
  const lock = analysis.locked;
  const menu: MenuEntry[] = [{ label: 'Calibración (µm por píxel)…', icon: 'ruler', onSelect: onCalibrate }];
  if ((lock || analysis.status === 'done') && !isRunning) menu.push({ label: 'Duplicar como borrador', icon: 'copy', onSelect: onDuplicate });
  if (analysis.status === 'done' && !lock && !isRunning) {
    menu.push('sep', { label: 'Bloquear (solo lectura)…', icon: 'lock', onSelect: onLock });
  }
  return (
    <div className="batch-head">
      {/* A field cuts its text at the end without a mark: while it is not
          being edited, the name is shown over it cut in the middle. */}
      <span className="batch-name-wrap" title={analysis.name}>
        <input
          className="batch-name"
          aria-label="Nombre del análisis"
          value={analysis.name}
          size={Math.max(12, Math.min(48, analysis.name.length + 2))}
          readOnly={!!lock}
          spellCheck={false}
          onChange={(e) => setName(analysis.id, e.target.value)}
          onBlur={(e) => setName(analysis.id, nameOnLeave(e.target.value))}
          onKeyDown={(e) => {
            if (e.key === 'Enter') e.currentTarget.blur();
          }}
        />
        <span className="batch-name-shown" aria-hidden="true">
          <MiddleCut text={analysis.name} title={false} />
        </span>
      </span>
      <span className="batch-status" style={{ color: `var(--${status.color})` }}>
        {isRunning ? <span className="spinner" aria-hidden="true" /> : <span className="dot" aria-hidden="true" />}
        {status.text}
      </span>
      {lock && (
        <span className="batch-lock muted" title={`Bloqueado por ${lock.by} · ${formatDateTime(lock.at)}`}>
          <Icon name="lock" size={13} />
          Bloqueado
        </span>
      )}
      <span className="batch-head-gap" />
      {children}
      <DropdownMenu
        align="right"
        items={menu}
        trigger={(toggle, open) => (
          <button
            type="button"
            className="btn btn-ghost btn-icon"
            aria-label="Más acciones del análisis"
            title="Más acciones"
            aria-haspopup="menu"
            aria-expanded={open}
            onClick={toggle}
          >
            <Icon name="more" size={15} />
          </button>
        )}
      />
    </div>
  );
}
