import { describe, expect, it } from 'vitest';
import type { Analysis, AnalysisImage, AnalysisImageStatus } from '../project/types';
import { deleteNameMatches, errorCount, errorNote, historyMenu, historyProgress, newestFirst, renamedName } from './historyList';

const img = (status: AnalysisImageStatus): AnalysisImage => ({ id: status, name: 'x', width: 1, height: 1, status, detections: [] });
const an = (patch: Partial<Analysis>): Analysis => ({ id: 'a', name: 'A', createdAt: 0, status: 'draft', images: [], ...patch });
const lock = { at: 1, by: 'ana@lab.ar' };

describe('newestFirst', () => {
  it('orders by creation time whatever the project order, keeping project order on ties', () => {
    const list = [an({ id: 'old', createdAt: 1 }), an({ id: 'new', createdAt: 3 }), an({ id: 'tieA', createdAt: 2 }), an({ id: 'tieB', createdAt: 2 })];
    expect(newestFirst(list).map((a) => a.id)).toEqual(['new', 'tieA', 'tieB', 'old']);
  });
});

describe('historyMenu', () => {
  const shown = (items: ReturnType<typeof historyMenu>) => items.map((i) => (i === 'sep' ? '—' : `${i.label}${i.disabled ? ' (off)' : ''}`));
  it.each([
    [{ status: 'draft' }, false, ['Renombrar', '—', 'Eliminar']],
    [{ status: 'done' }, false, ['Renombrar', 'Bloquear (solo lectura)…', 'Duplicar como borrador', '—', 'Eliminar']],
    [{ status: 'done', locked: lock }, false, ['Renombrar (off)', 'Duplicar como borrador', '—', 'Eliminar']],
    [{ status: 'paused', locked: lock }, false, ['Renombrar (off)', 'Duplicar como borrador', '—', 'Eliminar']],
    [{ status: 'running' }, true, ['Renombrar', '—', 'Eliminar (off)']],
    [{ status: 'done' }, true, ['Renombrar', 'Bloquear (solo lectura)…', 'Duplicar como borrador (off)', '—', 'Eliminar (off)']],
  ] as const)('%o, running %s', (state, running, expected) => {
    expect(shown(historyMenu(state as Partial<Analysis> as Analysis, running))).toEqual(expected);
  });
});

describe('progress and errors', () => {
  const images = [img('done'), img('error'), img('pending'), img('running')];
  it.each([
    ['running', images, 0.5, 1],
    ['paused', images, 0.5, 1],
    ['paused', [], null, 0],
    ['draft', images, null, 0], // a draft with errors shows no count
    ['done', images, null, 1],
  ] as const)('%s', (status, list, progress, errors) => {
    const a = an({ status, images: [...list] });
    expect(historyProgress(a)).toBe(progress);
    expect(errorCount(a)).toBe(errors);
  });

  const only = (...statuses: AnalysisImageStatus[]) => statuses.map((s) => img(s));
  it.each([
    ['done', only('done', 'error'), '· 1 con error'],
    ['done', only('error', 'error', 'error'), null], // the status already reads "Con error"
    ['cancelled', only('error', 'pending'), '· 1 con error'],
    ['running', only('error', 'running'), '· 1 con error'],
    ['draft', only('error'), null],
    ['done', only('done'), null],
  ] as const)('the error note of a %s analysis of %o', (status, list, note) => {
    expect(errorNote(an({ status, images: [...list] }))).toBe(note);
  });
});

describe('rename and delete checks', () => {
  it.each([
    ['   ', null],
    ['', null],
    ['  Lote 2 ', 'Lote 2'],
  ])('renaming to %j stores %j', (text, name) => {
    expect(renamedName(text)).toBe(name);
  });

  it.each([
    [' Lote 1 ', 'Lote 1', true],
    ['Lote 1', ' Lote 1  ', true],
    ['lote 1', 'Lote 1', false],
    ['Lote', 'Lote 1', false],
  ])('typed %j for %j → %s', (typed, name, ok) => {
    expect(deleteNameMatches(typed, name)).toBe(ok);
  });
});
