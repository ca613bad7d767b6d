// The image canvas's window-wide keys: Space held pans, 0 fits, + / = and -
// zoom, F toggles full-screen mode, H hides the marks, Escape leaves
// full-screen mode. They stay quiet while the user types, with Cmd, Ctrl or
// Alt held, and while a modal dialog that does not hold the canvas is open.
import { useEffect, useRef, useState, type RefObject } from 'react';
import { isEditableTarget } from '../shell/keyboard';

export interface CanvasKeyActions {
  fit: () => void;
  zoomIn: () => void;
  zoomOut: () => void;
  toggleFullscreen: () => void;
  toggleMarks: () => void;
  /** Leaves full-screen mode when nothing is pending or selected; answers whether it did. */
  escape: () => boolean;
}

/** True when the element sits inside a dialog (full screen and hiding are not offered there). */
export function insideDialog(el: Element | null): boolean {
  return !!el?.closest('[role="dialog"]');
}

/** True when a modal dialog is open and the element is not inside the topmost one. */
function blockedByModal(el: Element | null): boolean {
  const dialogs = document.querySelectorAll('[role="dialog"][aria-modal="true"]');
  if (dialogs.length === 0) return false;
  return !el || !dialogs[dialogs.length - 1].contains(el);
}

function isSpace(e: KeyboardEvent): boolean {
  return e.key === ' ' || e.code === 'Space';
}

/** Listens on the window while mounted; answers whether Space is held. */
export function useCanvasKeys(container: RefObject<HTMLElement | null>, actions: CanvasKeyActions): boolean {
  const [spaceHeld, setSpaceHeld] = useState(false);
  const latest = useRef(actions);
  useEffect(() => {
    latest.current = actions;
  });

  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      if (e.defaultPrevented || isEditableTarget(e.target)) return;
      if (e.metaKey || e.ctrlKey || e.altKey) return;
      const el = container.current;
      if (!el || blockedByModal(el)) return;
      const a = latest.current;
      if (isSpace(e)) {
        setSpaceHeld(true);
        // Keep Space from scrolling or pressing a focused control of the canvas.
        if (e.target === document.body || (e.target instanceof Node && el.contains(e.target))) e.preventDefault();
        return;
      }
      if (e.repeat && (e.key === 'f' || e.key === 'F' || e.key === 'h' || e.key === 'H')) return;
      switch (e.key) {
        case '0':
          a.fit();
          break;
        case '+':
        case '=':
          a.zoomIn();
          break;
        case '-':
          a.zoomOut();
          break;
        case 'f':
        case 'F':
          if (insideDialog(el)) return;
          a.toggleFullscreen();
          break;
        case 'h':
        case 'H':
          if (insideDialog(el)) return;
          a.toggleMarks();
          break;
        case 'Escape':
          if (!a.escape()) return;
          break;
        default:
          return;
      }
      e.preventDefault();
    };
    const onKeyUp = (e: KeyboardEvent) => {
      if (isSpace(e)) setSpaceHeld(false);
    };
    const onBlur = () => setSpaceHeld(false);
    window.addEventListener('keydown', onKeyDown);
    window.addEventListener('keyup', onKeyUp);
    window.addEventListener('blur', onBlur);
    return () => {
      window.removeEventListener('keydown', onKeyDown);
      window.removeEventListener('keyup', onKeyUp);
      window.removeEventListener('blur', onBlur);
    };
  }, [container]);

  return spaceHeld;
}
