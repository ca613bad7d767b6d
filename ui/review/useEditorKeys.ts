// The image editor's window keys: each press is read against the editor's
// current state and handed to `run`. Quiet while the user types, while a
// modal dialog is open, and for presses another handler already took (the
// label picker and the quick counter's panel read keys first).
import { useEffect, useRef } from 'react';
import { isEditableTarget, modalOpen } from '../shell/keyboard';
import { editorKeyAction, type EditorKeyAction, type EditorKeyState } from './editorKeys';

export function useEditorKeys(state: EditorKeyState, run: (action: EditorKeyAction) => void): void {
  const latest = useRef({ state, run });
  latest.current = { state, run };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || isEditableTarget(e.target) || modalOpen()) return;
      const action = editorKeyAction(e, latest.current.state);
      if (!action) return;
      e.preventDefault();
      latest.current.run(action);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}
