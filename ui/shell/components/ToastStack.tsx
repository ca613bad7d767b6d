// The notification stack in the bottom-right corner. It only draws the
// notifications it is given; their lifetime belongs to the store.
import { createPortal } from 'react-dom';
import { Icon } from './Icon';

export interface ToastView {
  id: string;
  kind: 'info' | 'ok' | 'error';
  text: string;
  action?: { label: string; run: () => void };
}

export interface ToastStackProps {
  toasts: readonly ToastView[];
  onDismiss: (id: string) => void;
}

export function ToastStack({ toasts, onDismiss }: ToastStackProps) {
  return createPortal(
    <div className="toast-stack">
      {toasts.map((t) => (
        <div key={t.id} className={`toast toast-${t.kind}`} role="status">
          {t.kind === 'error' ? (
            <Icon name="error" size={15} className="toast-icon" style={{ color: 'var(--danger)' }} />
          ) : t.kind === 'ok' ? (
            <Icon name="check" size={15} className="toast-icon" style={{ color: 'var(--ok)' }} />
          ) : (
            <Icon name="info" size={15} className="toast-icon" style={{ color: 'var(--accent)' }} />
          )}
          <span className="toast-text">{t.text}</span>
          {t.action && (
            <button
              type="button"
              className="btn btn-sm"
              onClick={() => {
                t.action?.run();
                onDismiss(t.id);
              }}
            >
              {t.action.label}
            </button>
          )}
          <button type="button" className="btn btn-ghost toast-close" aria-label="Cerrar" title="Cerrar" onClick={() => onDismiss(t.id)}>
            <Icon name="close" size={13} />
          </button>
        </div>
      ))}
    </div>,
    document.body,
  );
}
