import { describe, expect, it } from 'vitest';
import { editorKeyAction, type EditorKeyState } from './editorKeys';

const idle: EditorKeyState = { pending: false, editingAllowed: true, counting: false, hasSelection: true };
const mod = { ctrlKey: true };
const cmd = { metaKey: true };

type Press = { key: string; metaKey: boolean; ctrlKey: boolean; altKey: boolean; shiftKey: boolean };
const press = (key: string, extra: Partial<Press> = {}): Press => ({ key, metaKey: false, ctrlKey: false, altKey: false, shiftKey: false, ...extra });

describe('editor keyboard table', () => {
  it.each<[string, Press, Partial<EditorKeyState>, object | null]>([
    ['mod+Z undoes', press('z', mod), {}, { kind: 'undo' }],
    ['Cmd+Z undoes too', press('z', cmd), {}, { kind: 'undo' }],
    ['mod+Z undoes while a shape waits (the editor discards it)', press('z', mod), { pending: true }, { kind: 'undo' }],
    ['mod+Z undoes on a locked analysis (the editor refuses it)', press('z', mod), { editingAllowed: false }, { kind: 'undo' }],
    ['mod+Shift+Z redoes', press('Z', { ...mod, shiftKey: true }), {}, { kind: 'redo' }],
    ['mod+Y redoes', press('y', mod), {}, { kind: 'redo' }],
    ['mod+C copies', press('c', mod), { editingAllowed: false }, { kind: 'copy' }],
    ['mod+C waits while a shape waits', press('c', mod), { pending: true }, null],
    ['mod+V pastes', press('v', cmd), {}, { kind: 'paste' }],
    ['mod+V waits while a shape waits', press('v', mod), { pending: true }, null],
    ['mod+2 never relabels', press('2', mod), {}, null],
    ['mod+Backspace deletes nothing', press('Backspace', cmd), {}, null],
    ['mod+Delete deletes nothing', press('Delete', mod), {}, null],
    ['mod+R is no tool', press('r', mod), {}, null],
    ['mod+N leaves the chamber panel alone', press('n', mod), {}, null],
    ['mod+ArrowRight does not navigate', press('ArrowRight', mod), {}, null],
    ['Alt+Z does nothing', press('z', { altKey: true, ctrlKey: true }), {}, null],
    ['Alt+1 does nothing', press('1', { altKey: true }), {}, null],
    ['N toggles the chamber panel', press('N'), { editingAllowed: false }, { kind: 'toggleNeubauer' }],
    ['M toggles reference mode', press('m'), { editingAllowed: false }, { kind: 'toggleReference' }],
    ['Escape clears the selection', press('Escape'), {}, { kind: 'deselect' }],
    ['← goes back', press('ArrowLeft'), { editingAllowed: false }, { kind: 'navigate', step: -1 }],
    ['→ goes on', press('ArrowRight'), {}, { kind: 'navigate', step: 1 }],
    ['P starts the counter', press('p'), {}, { kind: 'startCounter' }],
    ['P does nothing while counting', press('P'), { counting: true }, null],
    ['P does nothing on a locked analysis', press('p'), { editingAllowed: false }, null],
    ['V picks the select tool', press('V'), {}, { kind: 'tool', tool: 'select' }],
    ['R picks the rectangle', press('r'), {}, { kind: 'tool', tool: 'rect' }],
    ['C picks the ellipse', press('C', { shiftKey: true }), {}, { kind: 'tool', tool: 'ellipse' }],
    ['R does nothing on a locked analysis', press('r'), { editingAllowed: false }, null],
    ['Delete deletes the selection', press('Delete'), {}, { kind: 'delete' }],
    ['Backspace deletes the selection', press('Backspace'), {}, { kind: 'delete' }],
    ['Backspace without a selection does nothing', press('Backspace'), { hasSelection: false }, null],
    ['Delete on a locked analysis does nothing', press('Delete'), { editingAllowed: false }, null],
    ['1 takes the first label', press('1'), {}, { kind: 'digit', index: 0 }],
    ['9 takes the ninth label', press('9'), { hasSelection: false }, { kind: 'digit', index: 8 }],
    ['0 is no label', press('0'), {}, null],
    ['digits do nothing on a locked analysis', press('3'), { editingAllowed: false }, null],
  ])('%s', (_name, e, state, action) => {
    expect(editorKeyAction(e, { ...idle, ...state })).toEqual(action);
  });

  it.each(['n', 'm', 'Escape', 'ArrowLeft', 'ArrowRight', 'p', 'v', 'r', 'c', 'Delete', 'Backspace', '1'])(
    '%s waits while a shape waits for its label',
    (key) => {
      expect(editorKeyAction(press(key), { ...idle, pending: true })).toBeNull();
    },
  );
});
