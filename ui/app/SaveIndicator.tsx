// The open project's save state in the workspace header.
import { appStore } from '../project/appStore';
import { formatTime } from '../shell/format';

export function SaveIndicator() {
  const save = appStore((s) => s.save);
  let mark;
  let text: string;
  switch (save.status) {
    case 'saving':
      mark = <span className="spinner" aria-hidden="true" style={{ width: 10, height: 10 }} />;
      text = 'Guardando…';
      break;
    case 'dirty':
      mark = <span className="dot" style={{ background: 'var(--faint)' }} />;
      text = 'Sin guardar';
      break;
    case 'error':
      mark = <span className="dot" style={{ background: 'var(--danger)' }} />;
      text = 'Error al guardar';
      break;
    default:
      mark = <span className="dot" style={{ background: 'var(--ok)' }} />;
      text = save.at !== undefined && Number.isFinite(save.at) ? `Guardado ${formatTime(save.at)}` : 'Guardado';
  }
  return (
    <span className={save.status === 'error' ? 'save-indicator error' : 'save-indicator'} title={save.error || undefined} role="status">
      {mark}
      {text}
    </span>
  );
}
