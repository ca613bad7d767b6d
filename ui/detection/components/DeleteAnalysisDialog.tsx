// Deleting a locked analysis: the user types its name to confirm.
import { useState } from 'react';
import type { Analysis } from '../../project/types';
import { Icon, Modal } from '../../shell/components';
import { formatDateTime } from '../../shell/format';
import { deleteNameMatches, deletedImagesText } from '../historyList';

export interface DeleteAnalysisDialogProps {
  analysis: Analysis;
  onConfirm: () => void;
  onClose: () => void;
}

export function DeleteAnalysisDialog({ analysis, onConfirm, onClose }: DeleteAnalysisDialogProps) {
  const [typed, setTyped] = useState('');
  const enabled = deleteNameMatches(typed, analysis.name);
  const confirm = () => {
    if (!enabled) return;
    onConfirm();
    onClose();
  };
  const lock = analysis.locked;
  return (
    <Modal
      title={`Eliminar «${analysis.name}»`}
      onClose={onClose}
      width={420}
      footer={
        <>
          <button type="button" className="btn" onClick={onClose}>
            Cancelar
          </button>
          <button type="button" className="btn btn-primary btn-danger" disabled={!enabled} onClick={confirm}>
            Eliminar
          </button>
        </>
      }
    >
      <div style={{ display: 'flex', flexDirection: 'column', gap: 12 }}>
        <div className="banner danger">
          <Icon name="lock" className="banner-icon" />
          <span className="banner-text">
            Este análisis está bloqueado
            {lock && ` (por ${lock.by}, ${formatDateTime(lock.at)})`}. {deletedImagesText(analysis.images.length)}, resultados y registro de
            auditoría. No se puede deshacer.
          </span>
        </div>
        <div className="field">
          <label className="field-label" htmlFor="del-locked">
            Escribí el nombre del análisis para confirmar
          </label>
          <input
            id="del-locked"
            className="input"
            autoFocus
            autoComplete="off"
            spellCheck={false}
            placeholder={analysis.name}
            value={typed}
            onChange={(e) => setTyped(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                e.preventDefault();
                confirm();
              }
            }}
          />
        </div>
      </div>
    </Modal>
  );
}
