import { describe, expect, it } from 'vitest';
import { pickerChips, pickerConfirm, pickerHint, pickerKey } from './labelPicker';

const labels = [
  { id: 'v', name: 'Viva' },
  { id: 'm', name: 'Muerta' },
  { id: 'z', name: 'Vivaz' },
];

describe('chips, hint and Enter by query', () => {
  it.each([
    { query: '', active: 'm', chips: ['v', 'm', 'z'], highlighted: 'm', hint: 'Enter confirma · Esc cancela', enter: { kind: 'pick', labelId: 'm' } },
    { query: 'viva', active: null, chips: ['v', 'z'], highlighted: 'v', hint: 'Enter confirma · Esc cancela', enter: { kind: 'pick', labelId: 'v' } },
    { query: ' MUER ', active: null, chips: ['m'], highlighted: 'm', hint: 'Enter confirma · Esc cancela', enter: { kind: 'pick', labelId: 'm' } },
    { query: 'x', active: 'v', chips: [], highlighted: null, hint: 'Enter crea «x» · Esc cancela', enter: { kind: 'create', name: 'x' } },
    { query: 'va', active: null, chips: ['v', 'z'], highlighted: 'v', hint: 'Enter crea «va» · Esc cancela', enter: { kind: 'create', name: 'va' } },
    { query: '', active: null, chips: ['v', 'm', 'z'], highlighted: null, hint: 'Enter confirma · Esc cancela', enter: { kind: 'focusName' } },
  ])('query "$query", active $active', ({ query, active, chips, highlighted, hint, enter }) => {
    const shown = pickerChips(labels, query, active);
    expect(shown.chips.map((c) => c.label.id)).toEqual(chips);
    expect(shown.highlightedId).toBe(highlighted);
    expect(pickerHint(labels, query)).toBe(hint);
    expect(pickerConfirm(labels, query, active)).toEqual(enter);
  });

  it('shows nine chips with an empty query, more with a query, digits only up to 9', () => {
    const twelve = Array.from({ length: 12 }, (_, i) => ({ id: `l${i + 1}`, name: `Tipo ${i + 1}` }));
    expect(pickerChips(twelve, '', null).chips).toHaveLength(9);
    const all = pickerChips(twelve, 'tipo', null).chips;
    expect(all).toHaveLength(12);
    expect(all.map((c) => c.digit)).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, undefined, undefined, undefined]);
    expect(pickerChips(twelve, 'tipo 1', null).chips.map((c) => c.digit)).toEqual([1, undefined, undefined, undefined]);
  });
});

describe('picker keys', () => {
  const key = (k: string, mods: Partial<KeyboardEvent> = {}) => ({ key: k, metaKey: false, ctrlKey: false, altKey: false, ...mods });
  it.each([
    { press: key('Escape'), typing: true, action: { kind: 'cancel' } },
    { press: key('Enter'), typing: true, action: { kind: 'confirm' } },
    { press: key('3'), typing: false, action: { kind: 'digit', labelId: 'z' } },
    { press: key('4'), typing: false, action: { kind: 'pass' } },
    { press: key('3'), typing: true, action: { kind: 'pass' } },
    { press: key('m'), typing: false, action: { kind: 'startName' } },
    { press: key('Ñ'), typing: false, action: { kind: 'startName' } },
    { press: key('-'), typing: false, action: { kind: 'pass' } },
    { press: key('Escape', { ctrlKey: true }), typing: false, action: { kind: 'pass' } },
    { press: key('1', { metaKey: true }), typing: false, action: { kind: 'pass' } },
    { press: key('Enter', { altKey: true }), typing: false, action: { kind: 'pass' } },
  ])('$press.key (typing $typing)', ({ press, typing, action }) => {
    expect(pickerKey(press, typing, labels)).toEqual(action);
  });
});
