// The state of a provider's API key as a dot (or spinner) and a word.
import type { KeyStatus } from '../projectList';

const BADGES: Record<KeyStatus, { text: string; color: string; textColor?: string }> = {
  valid: { text: 'Válida', color: 'var(--ok)' },
  invalid: { text: 'Inválida', color: 'var(--danger)' },
  missing: { text: 'Sin cargar', color: 'var(--faint)', textColor: 'var(--muted)' },
  unknown: { text: 'Guardada · sin verificar', color: 'var(--warn)' },
  checking: { text: 'Verificando…', color: 'var(--accent)' },
  offline: { text: 'Sin conexión', color: 'var(--danger)' },
};

export function KeyStatusBadge({ status }: { status: KeyStatus }) {
  const badge = BADGES[status] ?? BADGES.unknown;
  return (
    <span className="key-status" style={{ color: badge.textColor ?? badge.color }}>
      {status === 'checking' ? (
        <span className="spinner" aria-hidden="true" />
      ) : (
        <span className="dot" style={{ background: badge.color }} aria-hidden="true" />
      )}
      {badge.text}
    </span>
  );
}
