import { describe, expect, it } from 'vitest';
import type { Prompt, PromptVersion } from '../project/types';
import {
  currentVersion,
  defaultVersionName,
  exampleCount,
  hasDraft,
  previewLengthText,
  restoreVersion,
  saveButtonState,
  saveVersion,
  setPromptTexts,
  versionsNewestFirst,
} from './versions';

const version = (id: string, createdAt: number, about = 'a', rules = 'r', name = id): PromptVersion => ({ id, name, createdAt, about, rules });
const prompt = (extra: Partial<Prompt> = {}): Prompt => ({ about: '', rules: '', versions: [], ...extra });

describe('version names', () => {
  it.each([
    ['', 3, 'v4'],
    ['   ', 3, 'v4'],
    ['', 0, 'v1'],
    ['  v2 · ignora bordes ', 1, 'v2 · ignora bordes'],
  ])('typed %j with %i saved versions → %s', (typed, saved, name) => {
    const before = prompt({ about: 'HeLa', versions: Array.from({ length: saved }, (_, i) => version(`v_${i}`, i)) });
    expect(defaultVersionName(before)).toBe(`v${saved + 1}`);
    const { prompt: after, version: made } = saveVersion(before, typed, 'v_new', 5000);
    expect(made).toEqual({ id: 'v_new', name, createdAt: 5000, about: 'HeLa', rules: '' });
    expect(after.versions).toHaveLength(saved + 1);
    expect(after.baseVersionId).toBe('v_new');
  });

  it('adds a second version under a name that already exists', () => {
    const first = saveVersion(prompt({ about: 'x' }), 'base', 'v_1', 1).prompt;
    const second = saveVersion(setPromptTexts(first, { about: 'y' }), 'base', 'v_2', 2).prompt;
    expect(second.versions.map((v) => [v.id, v.name, v.about])).toEqual([
      ['v_1', 'base', 'x'],
      ['v_2', 'base', 'y'],
    ]);
  });
});

describe('base-version rule', () => {
  const saved = saveVersion(prompt({ about: 'Cultivo', rules: 'Reglas' }), '', 'v_1', 10).prompt;

  it('drops the marker on a change and does not bring it back when the text is typed back', () => {
    const typed = setPromptTexts(saved, { about: 'Cultivos' });
    expect(typed.baseVersionId).toBeUndefined();
    expect(currentVersion(typed)).toBeUndefined();
    const back = setPromptTexts(typed, { about: 'Cultivo' });
    expect(back.baseVersionId).toBeUndefined();
    expect(hasDraft(back)).toBe(true);
    expect(saveButtonState(back)).toEqual({ disabled: false });
  });

  it('keeps the marker when the texts set equal the version, untrimmed texts included', () => {
    expect(setPromptTexts(saved, { about: 'Cultivo' }).baseVersionId).toBe('v_1');
    expect(setPromptTexts(saved, { rules: 'Reglas ' }).baseVersionId).toBeUndefined();
  });

  it('restoring sets the texts and the marker; an unknown id changes nothing', () => {
    const other = saveVersion(setPromptTexts(saved, { about: 'Otro', rules: '' }), 'v2', 'v_2', 20).prompt;
    const restored = restoreVersion(setPromptTexts(other, { rules: 'borrador' }), 'v_1');
    expect([restored.about, restored.rules, restored.baseVersionId]).toEqual(['Cultivo', 'Reglas', 'v_1']);
    expect(restoreVersion(other, 'v_gone')).toBe(other);
  });
});

describe('draft and save button', () => {
  it.each<[string, Prompt, boolean, { disabled: boolean; tooltip?: string }]>([
    ['blank texts, no versions', prompt({ about: ' ', rules: '\n' }), false, { disabled: true }],
    ['text, no versions', prompt({ about: 'x' }), true, { disabled: false }],
    ['equal to the current version', prompt({ about: 'a', rules: 'r', versions: [version('v_1', 1)], baseVersionId: 'v_1' }), false, {
      disabled: true,
      tooltip: 'No hay cambios desde la última versión',
    }],
    ['marker naming a missing version', prompt({ about: 'a', versions: [version('v_1', 1)], baseVersionId: 'v_9' }), true, { disabled: false }],
    ['blank texts after versions', prompt({ versions: [version('v_1', 1)] }), false, { disabled: true }],
  ])('%s', (_name, p, draft, button) => {
    expect(hasDraft(p)).toBe(draft);
    expect(saveButtonState(p)).toEqual(button);
  });
});

describe('listing and counts', () => {
  it('lists versions newest first by creation time, the later of two equal times first', () => {
    const list = [version('a', 30), version('b', 10), version('c', 50), version('d', 30)];
    expect(versionsNewestFirst(list).map((v) => v.id)).toEqual(['c', 'd', 'a', 'b']);
  });

  it.each([
    [0, '0 ejemplos', true],
    [1, '1 ejemplo', true],
    [4, '4 ejemplos', true],
    [5, '5 ejemplos', false],
    [1200, '1.200 ejemplos', false],
  ])('%i examples → %s', (n, text, few) => {
    expect(exampleCount(n)).toEqual({ text, few });
  });

  it('counts the preview in characters', () => {
    expect(previewLengthText('«Viva»')).toBe('6 caracteres');
    expect(previewLengthText('x'.repeat(12345))).toBe('12.345 caracteres');
  });
});
