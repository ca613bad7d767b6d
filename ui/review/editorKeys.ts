// The analysis image editor's keyboard: one key press becomes one action,
// given whether a drawn shape waits for its label, whether editing is
// allowed, whether the quick counter runs and whether a detection is
// selected. With Command or Control held only the editor's own
// combinations count, so mod+2 (the workspace's tab switch) never
// relabels and mod+Backspace deletes nothing.

export type EditorKeyAction =
  | { kind: 'undo' }
  | { kind: 'redo' }
  | { kind: 'copy' }
  | { kind: 'paste' }
  | { kind: 'toggleNeubauer' }
  | { kind: 'toggleReference' }
  | { kind: 'deselect' }
  | { kind: 'navigate'; step: -1 | 1 }
  | { kind: 'startCounter' }
  | { kind: 'tool'; tool: EditorTool }
  | { kind: 'delete' }
  | { kind: 'digit'; index: number };

export type EditorTool = 'select' | 'rect' | 'ellipse';

export interface EditorKeyState {
  pending: boolean;
  editingAllowed: boolean;
  counting: boolean;
  hasSelection: boolean;
}

type KeyPress = Pick<KeyboardEvent, 'key' | 'metaKey' | 'ctrlKey' | 'altKey' | 'shiftKey'>;

const TOOL_KEYS: Record<string, EditorTool> = { v: 'select', r: 'rect', c: 'ellipse' };

/** The action of a key press, or null when the editor leaves it alone. */
export function editorKeyAction(e: KeyPress, state: EditorKeyState): EditorKeyAction | null {
  if (e.altKey) return null;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  if (e.metaKey || e.ctrlKey) {
    if (key === 'z') return e.shiftKey ? { kind: 'redo' } : { kind: 'undo' };
    if (key === 'y') return { kind: 'redo' };
    if (key === 'c' && !state.pending) return { kind: 'copy' };
    if (key === 'v' && !state.pending) return { kind: 'paste' };
    return null;
  }
  if (state.pending) return null;
  if (key === 'n') return { kind: 'toggleNeubauer' };
  if (key === 'm') return { kind: 'toggleReference' };
  if (key === 'Escape') return { kind: 'deselect' };
  if (key === 'ArrowLeft') return { kind: 'navigate', step: -1 };
  if (key === 'ArrowRight') return { kind: 'navigate', step: 1 };
  if (!state.editingAllowed) return null;
  if (key === 'p') return state.counting ? null : { kind: 'startCounter' };
  if (key in TOOL_KEYS) return { kind: 'tool', tool: TOOL_KEYS[key] };
  if (key === 'Delete' || key === 'Backspace') return state.hasSelection ? { kind: 'delete' } : null;
  if (/^[1-9]$/.test(key)) return { kind: 'digit', index: Number(key) - 1 };
  return null;
}

/** The tools of the toolbar, in order, with their keys and names. */
export const editorTools: readonly { tool: EditorTool; key: string; name: string }[] = [
  { tool: 'select', key: 'V', name: 'Seleccionar y mover' },
  { tool: 'rect', key: 'R', name: 'Agregar rectángulo' },
  { tool: 'ellipse', key: 'C', name: 'Agregar círculo / elipse' },
];
