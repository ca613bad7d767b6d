import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  LABEL_COLORS,
  NEWER_VERSION_TEXT,
  addJournalEntry,
  countTrainingMarks,
  makeId,
  mergeWrittenJournal,
  newProject,
  repairProject,
  summarizeProject,
  trainingMarksByLabel,
} from './model';
import type { JournalEntry } from './types';

const base = { id: 'p_1', name: 'P', description: '', provider: 'gemini', model: 'm', createdAt: 1, updatedAt: 2 };

describe('makeId', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('is the prefix and 16 lower-case hex characters', () => {
    expect(makeId('p_')).toMatch(/^p_[0-9a-f]{16}$/);
    expect(makeId()).toMatch(/^[0-9a-f]{16}$/);
  });

  it('falls back to base 36 where no UUID source exists', () => {
    vi.stubGlobal('crypto', {});
    expect(makeId('t_')).toMatch(/^t_[0-9a-z]{1,16}$/);
  });
});

describe('repairProject', () => {
  it.each([
    ['schemaVersion 2', 2, true],
    ['schemaVersion 1.5', 1.5, true],
    ['schemaVersion as text', '2', false],
    ['no schemaVersion', undefined, false],
  ])('%s refused: %s', (_name, version, refused) => {
    const doc = { ...base, schemaVersion: version };
    if (refused) {
      expect(() => repairProject(doc)).toThrow(NEWER_VERSION_TEXT);
      expect(repairProject(doc, true).schemaVersion).toBe(1);
    } else {
      expect(repairProject(doc).schemaVersion).toBe(1);
    }
  });

  it('fills lists, prompt and label defaults, keeps unknown keys, drops transient keys', () => {
    const labels = Array.from({ length: 11 }, (_, i) => ({ id: `l_${i}`, name: `L${i}`, color: i === 3 ? '' : null }));
    const p = repairProject({ ...base, labels, prompt: { about: 'a' }, future: { x: 1 }, _recovered: true, _broken: 'x' });
    expect(p.labels.map((l) => l.color)).toEqual([
      LABEL_COLORS[0], LABEL_COLORS[1], LABEL_COLORS[2], '', LABEL_COLORS[4], LABEL_COLORS[5],
      LABEL_COLORS[6], LABEL_COLORS[7], LABEL_COLORS[8], LABEL_COLORS[9], '#22d3ee',
    ]);
    expect(p.labels[0].description).toBe('');
    expect(p.prompt).toEqual({ about: 'a', rules: '', versions: [] });
    expect(p.trainingImages).toEqual([]);
    expect(p.analyses).toEqual([]);
    expect((p as unknown as Record<string, unknown>).future).toEqual({ x: 1 });
    expect('_recovered' in p).toBe(false);
    expect('_broken' in p).toBe(false);
  });

  it('turns a run cut short into a paused one', () => {
    const image = (id: string, status: string) => ({ id, name: id, width: 1, height: 1, status, detections: [] });
    const p = repairProject({
      ...base,
      analyses: [
        { id: 'a_1', name: 'A', createdAt: 1, status: 'running', images: [image('1', 'running'), image('2', 'running'), image('3', 'done')] },
        { id: 'a_2', name: 'B', createdAt: 1, status: 'done' },
      ],
    });
    expect(p.analyses[0].status).toBe('paused');
    expect(p.analyses[0].images.map((i) => i.status)).toEqual(['pending', 'pending', 'done']);
    expect(p.analyses[1].images).toEqual([]);
  });
});

describe('summaries and marks', () => {
  const mark = (id: string, labelId: string) => ({ id, shape: 'rect' as const, x: 0, y: 0, w: 0.1, h: 0.1, labelId });
  const project = repairProject({
    ...base,
    labels: [{ id: 'l_a', name: 'A' }, { id: 'l_b', name: 'B' }],
    trainingImages: [
      { id: 'img_1', name: '1', width: 1, height: 1, addedAt: 1, marks: [mark('m1', 'l_a'), mark('m2', 'l_b'), mark('m3', 'l_x')] },
      { id: 'img_2', name: '2', width: 1, height: 1, addedAt: 1, marks: [mark('m4', 'l_a'), mark('m5', 'l_a'), mark('m6', 'l_a'), mark('m7', 'l_b')] },
    ],
    analyses: [
      { id: 'a_1', name: 'd', createdAt: 1, status: 'draft', images: [] },
      { id: 'a_2', name: 'x', createdAt: 1, status: 'done', images: [] },
      { id: 'a_3', name: 'y', createdAt: 1, status: 'paused', images: [] },
    ],
  });

  it('summarises examples and non-draft analyses', () => {
    expect(summarizeProject(project)).toEqual({
      id: 'p_1', name: 'P', description: '', provider: 'gemini', model: 'm', updatedAt: 2, exampleCount: 7, analysisCount: 2,
    });
    expect(countTrainingMarks(project)).toBe(7);
  });

  it('groups marks by project label in order, leaving unknown labels out', () => {
    const byLabel = trainingMarksByLabel(project);
    expect([...byLabel.keys()]).toEqual(['l_a', 'l_b']);
    expect(byLabel.get('l_a')!.map((e) => e.mark.id)).toEqual(['m1', 'm4', 'm5', 'm6']);
    expect(byLabel.get('l_b')!.map((e) => `${e.image.id}/${e.mark.id}`)).toEqual(['img_1/m2', 'img_2/m7']);
  });
});

describe('new projects and the journal', () => {
  it('makes a trimmed document with empty lists and equal times', () => {
    const p = newProject({ name: '  Hígado ', description: ' x ', provider: 'openai', model: 'gpt-5' }, 1000);
    expect(p).toMatchObject({ name: 'Hígado', description: 'x', createdAt: 1000, updatedAt: 1000, schemaVersion: 1, labels: [], analyses: [] });
    expect(p.id).toMatch(/^p_[0-9a-f]{16}$/);
    const withLine = addJournalEntry(p, 'Se creó el proyecto', 'Ana', 1000);
    expect(withLine.context?.journal).toEqual([{ id: expect.stringMatching(/^c_/), at: 1000, by: 'Ana', text: 'Se creó el proyecto' }]);
  });

  it('keeps the last 500 journal entries', () => {
    let p = newProject({ name: 'a', description: '', provider: 'gemini', model: 'm' });
    for (let i = 0; i < 501; i++) p = addJournalEntry(p, `l${i}`, undefined, i);
    expect(p.context!.journal).toHaveLength(500);
    expect(p.context!.journal[0].text).toBe('l1');
  });

  it('merges a written journal with notes made during the write, without reviving trimmed entries', () => {
    const e = (id: string): JournalEntry => ({ id, at: 1, text: id });
    const snapshot = { notes: 'n', journal: [e('old'), e('kept')] };
    const written = { notes: 'n', journal: [e('kept'), e('diff')] };
    const current = { notes: 'n2', journal: [e('old'), e('kept'), e('note')] };
    expect(mergeWrittenJournal(written, current, snapshot)).toEqual({ notes: 'n2', journal: [e('kept'), e('diff'), e('note')] });
  });
});
