// A confirmation over a Modal; with `requireText` the user must type it first.
import { useState, type ReactNode } from 'react';
import { Modal } from './Modal';

export interface ConfirmDialogProps {
  title: ReactNode;
  body: ReactNode;
  confirmLabel: string;
  danger?: boolean;
  requireText?: string;
  onConfirm: () => void;
  onClose: () => void;
}

export function ConfirmDialog({ title, body, confirmLabel, danger = false, requireText, onConfirm, onClose }: ConfirmDialogProps) {
  const [typed, setTyped] = useState('');
  const needsText = requireText !== undefined;
  const enabled = !needsText || typed.trim() === requireText.trim();
  const focusCancel = danger && !needsText;

  const confirm = () => {
    if (!enabled) return;
    onConfirm();
    onClose();
  };

  return (
    <Modal
      title={title}
      onClose={onClose}
      width={400}
      footer={
        <>
          <button type="button" className="btn" onClick={onClose} autoFocus={focusCancel}>
            Cancelar
          </button>
          <button
            type="button"
            className={danger ? 'btn btn-primary btn-danger' : 'btn btn-primary'}
            disabled={!enabled}
            onClick={confirm}
            autoFocus={!focusCancel && !needsText}
          >
            {confirmLabel}
          </button>
        </>
      }
    >
      <div className="confirm-body">{body}</div>
      {needsText && (
        <div className="field">
          <label className="field-label" htmlFor="confirm-text">
            Para confirmar, escribí <strong>{requireText}</strong>
          </label>
          <input
            id="confirm-text"
            className="input"
            autoFocus
            autoComplete="off"
            spellCheck={false}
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
      )}
    </Modal>
  );
}
