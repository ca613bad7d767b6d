// The project's analyses, newest first, with their date, images, status,
// errors and progress, and a menu per analysis to rename, lock, duplicate
// or delete it. The panel reads only the analyses and which one runs, and a
// row is drawn again only when its own analysis changes, so a run's progress
// redraws the running row alone.
import { memo, useCallback, useState, type KeyboardEvent } from 'react';
import { useAppStore } from '../../project/appStore';
import type { Analysis } from '../../project/types';
import { ConfirmDialog, DropdownMenu, Icon, type MenuEntry, MiddleCut } from '../../shell/components';
import { formatDateTime, pluralize } from '../../shell/format';
import { deleteAnalysis, duplicateAnalysis } from '../analysisRecords';
import { shownStatus } from '../batchPanel';
import { deletedImagesText, errorNote, firstErrorReason, historyMenu, historyProgress, newestFirst, type HistoryAction } from '../historyList';
import { DeleteAnalysisDialog } from './DeleteAnalysisDialog';
import { LockAnalysisDialog } from './LockAnalysisDialog';
import { RenameAnalysisDialog } from './RenameAnalysisDialog';
import './history.css';

export interface AnalysisHistoryPanelProps {
  selectedId: string | null | undefined;
  onSelect: (id: string) => void;
  onCreate: () => void;
}

type Dialog = { kind: 'rename' | 'lock' | 'delete'; analysis: Analysis } | null;

const NO_ANALYSES: Analysis[] = [];

function AnalysisHistoryPanelView({ selectedId, onSelect, onCreate }: AnalysisHistoryPanelProps) {
  const all = useAppStore((s) => s.project?.analyses ?? NO_ANALYSES);
  const runningId = useAppStore((s) => (s.runner.active ? s.runner.analysisId : null));
  const [dialog, setDialog] = useState<Dialog>(null);
  const analyses = newestFirst(all);

  const act = useCallback(
    async (action: HistoryAction, analysis: Analysis) => {
      if (action === 'duplicate') {
        const id = await duplicateAnalysis(analysis);
        if (id) onSelect(id);
        return;
      }
      setDialog({ kind: action, analysis });
    },
    [onSelect],
  );
  const onAction = useCallback((action: HistoryAction, analysis: Analysis) => void act(action, analysis), [act]);

  return (
    <div className="panel history-panel">
      <div className="history-head">
        <h2>Historial</h2>
        <span className="history-count">{analyses.length}</span>
      </div>
      <div className="history-list scroll" role="listbox" aria-label="Historial">
        {analyses.length === 0 && <p className="history-empty">Cada análisis queda guardado acá con su fecha, modelo y versión del prompt.</p>}
        {analyses.map((a) => (
          <HistoryRow
            key={a.id}
            analysis={a}
            selected={a.id === selectedId}
            running={a.id === runningId}
            onSelect={onSelect}
            onAction={onAction}
          />
        ))}
      </div>
      <div className="history-foot">
        <button type="button" className="btn btn-primary" onClick={onCreate}>
          <Icon name="plus" />
          Nuevo análisis
        </button>
      </div>

      {dialog?.kind === 'rename' && <RenameAnalysisDialog analysis={dialog.analysis} onClose={() => setDialog(null)} />}
      {dialog?.kind === 'lock' && <LockAnalysisDialog analysis={dialog.analysis} onClose={() => setDialog(null)} />}
      {dialog?.kind === 'delete' && dialog.analysis.locked && (
        <DeleteAnalysisDialog analysis={dialog.analysis} onConfirm={() => void deleteAnalysis(dialog.analysis)} onClose={() => setDialog(null)} />
      )}
      {dialog?.kind === 'delete' && !dialog.analysis.locked && (
        <ConfirmDialog
          danger
          title={`Eliminar «${dialog.analysis.name}»`}
          body={`${deletedImagesText(dialog.analysis.images.length)} y todos sus resultados. Las imágenes que enviaste a entrenamiento se conservan. Esta acción no se puede deshacer.`}
          confirmLabel="Eliminar"
          onConfirm={() => void deleteAnalysis(dialog.analysis)}
          onClose={() => setDialog(null)}
        />
      )}
    </div>
  );
}

export const AnalysisHistoryPanel = memo(AnalysisHistoryPanelView);

interface HistoryRowProps {
  analysis: Analysis;
  selected: boolean;
  running: boolean;
  /** Called with the row's analysis id. */
  onSelect: (id: string) => void;
  onAction: (action: HistoryAction, analysis: Analysis) => void;
}

const HistoryRow = memo(function HistoryRow({ analysis, selected, running, onSelect, onAction }: HistoryRowProps) {
  const status = shownStatus(analysis);
  const errors = errorNote(analysis);
  const reason = firstErrorReason(analysis);
  const progress = historyProgress(analysis);
  const lock = analysis.locked;
  const tooltip = lock ? `${analysis.name} · bloqueado por ${lock.by} · ${formatDateTime(lock.at)}` : analysis.name;
  const items: MenuEntry[] = historyMenu(analysis, running).map((item) =>
    item === 'sep'
      ? 'sep'
      : { label: item.label, icon: item.icon, disabled: item.disabled, danger: item.danger, onSelect: () => onAction(item.action, analysis) },
  );

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.target !== e.currentTarget) return;
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      onSelect(analysis.id);
    }
  };

  return (
    <div className="list-row history-row" role="option" tabIndex={0} aria-selected={selected} onClick={() => onSelect(analysis.id)} onKeyDown={onKeyDown}>
      <div className="history-line">
        {lock && <Icon name="lock" size={13} />}
        <MiddleCut text={analysis.name} className="history-name" title={tooltip} />
        <span onClick={(e) => e.stopPropagation()} onKeyDown={(e) => e.stopPropagation()}>
          <DropdownMenu
            align="right"
            items={items}
            trigger={(toggle, open) => (
              <button type="button" className="btn btn-ghost btn-icon history-more" aria-label="Acciones" aria-expanded={open} title="Acciones" onClick={toggle}>
                <Icon name="more" size={15} />
              </button>
            )}
          />
        </span>
      </div>
      <div className="history-meta">
        <span className="history-meta-left">
          {formatDateTime(analysis.createdAt)} · {pluralize(analysis.images.length, 'imagen', 'imágenes')}
        </span>
        <span className="history-state">
          <span className="history-status" style={{ color: `var(--${status.color})` }}>
            {running ? <span className="spinner" aria-hidden="true" /> : <span className="dot" aria-hidden="true" />}
            {status.text}
          </span>
          {errors && <span className="history-errors">{errors}</span>}
        </span>
      </div>
      {reason && (
        <div className="history-error ellipsis" title={reason}>
          {reason}
        </div>
      )}
      {progress !== null && (
        <div className={analysis.status === 'paused' ? 'progress history-progress paused' : 'progress history-progress'}>
          <div style={{ width: `${progress * 100}%` }} />
        </div>
      )}
    </div>
  );
});
