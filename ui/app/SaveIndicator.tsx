// The open project's save state in the workspace header.
import { useEffect, useState } from 'react';
import { appStore } from '../project/appStore';
import { formatTime } from '../shell/format';
import { afterNextPaint } from '../shell/components';
import type { SaveState } from '../project/storeTypes';

/**
 * The store's save state, taken in once the frame after its change has been
 * painted: an edit's own frame then lays out only the screen that made it.
 * WebKit lays out one contained part of the page alone, but two at once (the
 * editor's panel and this header) make it lay out and paint the whole window.
 */
function useSaveStateAfterPaint(): SaveState {
  const save = appStore((s) => s.save);
  const [shown, setShown] = useState(save);
  useEffect(() => {
    if (shown === save) return;
    return afterNextPaint(() => setShown(save));
  }, [save, shown]);
  return shown;
}

export function SaveIndicator() {
  const save = useSaveStateAfterPaint();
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
