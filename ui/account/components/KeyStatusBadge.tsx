// The state of a provider's API key as a coloured dot (or spinner) and a word.
import type { KeyStatus } from '../../project/appStore';

export const KEY_STATUS_TEXT: Record<KeyStatus, string> = {
  valid: 'Válida',
  invalid: 'Inválida',
  missing: 'Sin cargar',
  unknown: 'Guardada · sin verificar',
  checking: 'Verificando…',
  offline: 'Sin conexión',
};

const COLOURS: Record<KeyStatus, { dot: string; text: string }> = {
  valid: { dot: 'var(--ok)', text: 'var(--ok)' },
  invalid: { dot: 'var(--danger)', text: 'var(--danger)' },
  missing: { dot: 'var(--faint)', text: 'var(--muted)' },
  unknown: { dot: 'var(--warn)', text: 'var(--warn)' },
  checking: { dot: 'var(--accent)', text: 'var(--accent)' },
  offline: { dot: 'var(--danger)', text: 'var(--danger)' },
};

export function KeyStatusBadge({ status }: { status: KeyStatus }) {
  const colour = COLOURS[status];
  return (
    <span className="key-status" style={{ color: colour.text }} data-status={status}>
      {status === 'checking' ? <span className="spinner" aria-hidden="true" /> : <span className="dot" style={{ background: colour.dot }} />}
      {KEY_STATUS_TEXT[status]}
    </span>
  );
}
