import { describe, expect, it } from 'vitest';
import { trainingKeyAction, wrapIndex } from './trainingKeys';

const press = (key: string, mods: Partial<KeyboardEvent> = {}) => ({ key, metaKey: false, ctrlKey: false, altKey: false, shiftKey: false, ...mods });
const idle = { pending: false, counting: false, hasImage: true };
const waiting = { pending: true, counting: false, hasImage: true };

describe('workspace keys', () => {
  it.each([
    { e: press('z', { ctrlKey: true }), s: idle, a: { kind: 'undo' } },
    { e: press('z', { metaKey: true }), s: waiting, a: { kind: 'discardPending' } },
    { e: press('Z', { ctrlKey: true, shiftKey: true }), s: idle, a: { kind: 'redo' } },
    { e: press('y', { ctrlKey: true }), s: waiting, a: { kind: 'redo' } },
    { e: press('c', { ctrlKey: true }), s: idle, a: { kind: 'copy' } },
    { e: press('c', { ctrlKey: true }), s: waiting, a: null },
    { e: press('V', { metaKey: true }), s: idle, a: { kind: 'paste' } },
    { e: press('2', { ctrlKey: true }), s: idle, a: null },
    { e: press('Backspace', { metaKey: true }), s: idle, a: null },
    { e: press('Delete', { ctrlKey: true }), s: idle, a: null },
    { e: press('r', { altKey: true }), s: idle, a: null },
    { e: press('z', { ctrlKey: true, altKey: true }), s: idle, a: null },
    { e: press('p'), s: idle, a: { kind: 'startCounter' } },
    { e: press('P'), s: waiting, a: null },
    { e: press('p'), s: { ...idle, counting: true }, a: null },
    { e: press('p'), s: { ...idle, hasImage: false }, a: null },
    { e: press('R'), s: waiting, a: { kind: 'tool', tool: 'rect' } },
    { e: press('c'), s: idle, a: { kind: 'tool', tool: 'ellipse' } },
    { e: press('v'), s: idle, a: { kind: 'tool', tool: 'select' } },
    { e: press('3'), s: idle, a: { kind: 'digit', index: 2 } },
    { e: press('3'), s: waiting, a: null },
    { e: press('0'), s: idle, a: null },
    { e: press('ArrowLeft'), s: idle, a: { kind: 'navigate', step: -1 } },
    { e: press('ArrowRight'), s: idle, a: { kind: 'navigate', step: 1 } },
    { e: press('ArrowRight'), s: waiting, a: null },
    { e: press('Delete'), s: idle, a: { kind: 'delete' } },
    { e: press('Backspace'), s: idle, a: { kind: 'delete' } },
    { e: press('Escape'), s: idle, a: { kind: 'deselect' } },
    { e: press('Escape'), s: waiting, a: null },
    { e: press('f'), s: idle, a: null },
  ])('$e.key ctrl=$e.ctrlKey meta=$e.metaKey shift=$e.shiftKey alt=$e.altKey, pending=$s.pending', ({ e, s, a }) => {
    expect(trainingKeyAction(e, s)).toEqual(a);
  });

  it.each([
    [0, -1, 3, 2],
    [2, 1, 3, 0],
    [0, 1, 1, 0],
    [0, -1, 1, 0],
    [0, 1, 0, -1],
  ])('wrapIndex(%i, %i, %i) = %i', (i, step, n, out) => expect(wrapIndex(i, step, n)).toBe(out));
});
