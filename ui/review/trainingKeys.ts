// The keyboard of the training annotation workspace: one key press becomes
// one action, given whether a shape waits for its label, whether the quick
// counter runs and whether an image is shown.

export type TrainingKeyAction =
  | { kind: 'discardPending' }
  | { kind: 'undo' }
  | { kind: 'redo' }
  | { kind: 'copy' }
  | { kind: 'paste' }
  | { kind: 'startCounter' }
  | { kind: 'tool'; tool: 'rect' | 'ellipse' | 'select' }
  | { kind: 'digit'; index: number }
  | { kind: 'navigate'; step: -1 | 1 }
  | { kind: 'delete' }
  | { kind: 'deselect' };

export interface TrainingKeyState {
  pending: boolean;
  counting: boolean;
  hasImage: boolean;
}

type KeyPress = Pick<KeyboardEvent, 'key' | 'metaKey' | 'ctrlKey' | 'altKey' | 'shiftKey'>;

const TOOL_KEYS: Record<string, 'rect' | 'ellipse' | 'select'> = { r: 'rect', c: 'ellipse', v: 'select' };

/** The action of a key press, or null when the workspace leaves it alone. */
export function trainingKeyAction(e: KeyPress, state: TrainingKeyState): TrainingKeyAction | null {
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  if (e.altKey) return null;
  if (e.metaKey || e.ctrlKey) {
    if (key === 'z' && !e.shiftKey) return state.pending ? { kind: 'discardPending' } : { kind: 'undo' };
    if ((key === 'z' && e.shiftKey) || key === 'y') return { kind: 'redo' };
    if (key === 'c' && !state.pending) return { kind: 'copy' };
    if (key === 'v' && !state.pending) return { kind: 'paste' };
    return null;
  }
  if (key === 'p') return !state.pending && !state.counting && state.hasImage ? { kind: 'startCounter' } : null;
  if (key in TOOL_KEYS) return { kind: 'tool', tool: TOOL_KEYS[key] };
  if (state.pending) return null;
  if (/^[1-9]$/.test(key)) return { kind: 'digit', index: Number(key) - 1 };
  if (key === 'ArrowLeft') return { kind: 'navigate', step: -1 };
  if (key === 'ArrowRight') return { kind: 'navigate', step: 1 };
  if (key === 'Delete' || key === 'Backspace') return { kind: 'delete' };
  if (key === 'Escape') return { kind: 'deselect' };
  return null;
}

/** The index after a step, wrapping at both ends. */
export function wrapIndex(index: number, step: number, length: number): number {
  if (length <= 0) return -1;
  return (((index + step) % length) + length) % length;
}
