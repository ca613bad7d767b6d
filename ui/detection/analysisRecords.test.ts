import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { newProject } from '../project/model';
import type { Analysis, AnalysisImage, Detection, Label, Project } from '../project/types';
import { makeTestHost } from '../project/testHost';
import {
  addImagesRefusals,
  analysisLabels,
  appendAnalysisImages,
  appendAudit,
  applyDetectionEdit,
  auditChangeText,
  canRedoDetections,
  canUndoDetections,
  countImageStatuses,
  countLiveDetections,
  deleteAnalysis,
  detectionHistory,
  duplicateAnalysis,
  lockAnalysis,
  redoDetectionEdit,
  setRecordsHost,
  undoDetectionEdit,
  updateAnalysisImage,
} from './analysisRecords';

const det = (id: string, extra: Partial<Detection> = {}): Detection => ({
  id,
  shape: 'ellipse',
  x: 0.1,
  y: 0.1,
  w: 0.1,
  h: 0.1,
  labelId: 'l_1',
  source: 'ai',
  ...extra,
});

const img = (id: string, extra: Partial<AnalysisImage> = {}): AnalysisImage => ({
  id,
  name: `${id}.png`,
  width: 100,
  height: 100,
  status: 'done',
  detections: [],
  ...extra,
});

function analysis(extra: Partial<Analysis> = {}): Analysis {
  return { id: 'a_1', name: 'Análisis 3', createdAt: 1, status: 'done', images: [img('img_1', { detections: [det('d_1')] })], ...extra };
}

function project(analyses: Analysis[]): Project {
  return { ...newProject({ name: 'P', description: '', provider: 'gemini', model: 'm' }, 1), id: 'p_1', analyses };
}

const current = (state: { project: Project | null }, imageId = 'img_1') =>
  state.project!.analyses[0].images.find((i) => i.id === imageId)!;

afterEach(() => {
  detectionHistory.clearAll();
  setRecordsHost(null);
});

describe('readers and texts', () => {
  it('counts statuses and live detections of done images only', () => {
    const a = analysis({
      images: [
        img('img_1', { detections: [det('d_1'), det('d_2', { deleted: true })] }),
        img('img_2', { status: 'error', detections: [det('d_3')] }),
        img('img_3', { status: 'pending' }),
      ],
    });
    expect(countImageStatuses(a)).toEqual({ pending: 1, running: 0, done: 1, error: 1 });
    expect(countLiveDetections(a)).toBe(1);
  });

  it('lists snapshot labels first, then the project labels added later', () => {
    const l = (id: string): Label => ({ id, name: id, description: '', color: '#000000' });
    const p = { labels: [l('l_1'), l('l_2'), l('l_3')] };
    expect(analysisLabels({}, p).map((x) => x.id)).toEqual(['l_1', 'l_2', 'l_3']);
    expect(analysisLabels({ labelsSnapshot: [l('l_2'), l('l_9')] }, p).map((x) => x.id)).toEqual(['l_2', 'l_9', 'l_1', 'l_3']);
  });

  it.each([
    [{ from: 'A', to: 'B' }, 'A → B'],
    [{ from: 'A' }, 'A'],
    [{ to: 'B' }, 'B'],
    [{}, ''],
  ])('change text of %o', (entry, text) => {
    expect(auditChangeText(entry)).toBe(text);
  });
});

describe('writers', () => {
  it('stamps audit entries with one time and the user, "desconocido" without one, and skips empty lists', () => {
    const { state, host } = makeTestHost(project([analysis()]));
    setRecordsHost(host);
    appendAudit('a_1', []);
    expect(state.updates).toBe(0);
    state.user = undefined;
    appendAudit('a_1', [{ action: 'well', imageId: 'img_1', to: 'A1' }, { action: 'meta' }]);
    expect(state.project!.analyses[0].audit).toEqual([
      { action: 'well', imageId: 'img_1', to: 'A1', at: 5000, user: 'desconocido' },
      { action: 'meta', at: 5000, user: 'desconocido' },
    ]);
  });

  it('changes nothing for ids that match nothing', () => {
    const { state, host } = makeTestHost(project([analysis()]));
    setRecordsHost(host);
    updateAnalysisImage('a_x', 'img_1', (i) => ({ ...i, name: 'x' }));
    updateAnalysisImage('a_1', 'img_x', (i) => ({ ...i, name: 'x' }));
    expect(state.updates).toBe(0);
  });

  it('locks once, with one entry, and saves even when already locked', async () => {
    const { state, host } = makeTestHost(project([analysis()]));
    setRecordsHost(host);
    await lockAnalysis('a_1');
    state.time = 9000;
    await lockAnalysis('a_1');
    const a = state.project!.analyses[0];
    expect(a.locked).toEqual({ at: 5000, by: 'ana@lab.ar' });
    expect(a.audit).toEqual([{ action: 'lock', at: 5000, user: 'ana@lab.ar' }]);
    expect(state.saves).toBe(2);
  });
});

describe('detection history', () => {
  const add = (id: string) => (list: Detection[]) => [...list, det(id)];

  it('the same list is no step; an equal new list is a step with its audit', () => {
    const { state, host } = makeTestHost(project([analysis()]));
    setRecordsHost(host);
    expect(applyDetectionEdit('a_1', 'img_1', (l) => l, [{ action: 'add' }])).toBe(false);
    expect(canUndoDetections('a_1', 'img_1')).toBe(false);
    expect(state.project!.analyses[0].audit).toBeUndefined();
    expect(applyDetectionEdit('a_1', 'img_1', (l) => [...l], [{ action: 'move', detectionId: 'd_1' }])).toBe(true);
    expect(canUndoDetections('a_1', 'img_1')).toBe(true);
    expect(state.project!.analyses[0].audit).toEqual([{ action: 'move', detectionId: 'd_1', imageId: 'img_1', at: 5000, user: 'ana@lab.ar' }]);
  });

  it('keeps 200 steps: after 201 edits, 200 undos work and the next answers false', () => {
    const { state, host } = makeTestHost(project([analysis()]));
    setRecordsHost(host);
    for (let k = 0; k < 201; k++) applyDetectionEdit('a_1', 'img_1', add(`d_n${k}`));
    expect(current(state).detections).toHaveLength(202);
    for (let k = 0; k < 200; k++) expect(undoDetectionEdit('a_1', 'img_1')).toBe(true);
    expect(undoDetectionEdit('a_1', 'img_1')).toBe(false);
    // The oldest step was dropped: the first edit stays.
    expect(current(state).detections.map((d) => d.id)).toEqual(['d_1', 'd_n0']);
  });

  it('undo and redo restore lists, write one entry each, and a new edit empties redo', () => {
    const { state, host } = makeTestHost(project([analysis()]));
    setRecordsHost(host);
    applyDetectionEdit('a_1', 'img_1', add('d_2'), [{ action: 'add', detectionId: 'd_2' }]);
    applyDetectionEdit('a_1', 'img_1', add('d_3'));
    expect(undoDetectionEdit('a_1', 'img_1')).toBe(true);
    expect(undoDetectionEdit('a_1', 'img_1')).toBe(true);
    expect(current(state).detections.map((d) => d.id)).toEqual(['d_1']);
    expect(redoDetectionEdit('a_1', 'img_1')).toBe(true);
    expect(current(state).detections.map((d) => d.id)).toEqual(['d_1', 'd_2']);
    expect(canRedoDetections('a_1', 'img_1')).toBe(true);
    const tail = state.project!.analyses[0].audit!.slice(-3);
    expect(tail).toEqual([
      { action: 'undo', imageId: 'img_1', at: 5000, user: 'ana@lab.ar' },
      { action: 'undo', imageId: 'img_1', at: 5000, user: 'ana@lab.ar' },
      { action: 'redo', imageId: 'img_1', at: 5000, user: 'ana@lab.ar' },
    ]);
    applyDetectionEdit('a_1', 'img_1', add('d_4'));
    expect(canRedoDetections('a_1', 'img_1')).toBe(false);
    expect(redoDetectionEdit('a_1', 'img_1')).toBe(false);
  });

  it('keeps the runner’s fields written between an edit and its undo', () => {
    const { state, host } = makeTestHost(project([analysis({ images: [img('img_1'), img('img_2', { status: 'pending' })] })]));
    setRecordsHost(host);
    applyDetectionEdit('a_1', 'img_1', add('d_9'));
    updateAnalysisImage('a_1', 'img_2', (i) => ({ ...i, status: 'done', detections: [det('d_r')] }));
    undoDetectionEdit('a_1', 'img_1');
    expect(current(state, 'img_2')).toMatchObject({ status: 'done', detections: [{ id: 'd_r' }] });
    expect(current(state).detections).toEqual([]);
  });

  it('a locked analysis, a missing image or a closed project take no edit, undo or redo', () => {
    const { state, host } = makeTestHost(project([analysis()]));
    setRecordsHost(host);
    applyDetectionEdit('a_1', 'img_1', add('d_2'));
    expect(applyDetectionEdit('a_1', 'img_x', add('d_3'))).toBe(false);
    state.project = { ...state.project!, analyses: [{ ...state.project!.analyses[0], locked: { at: 1, by: 'x' } }] };
    const before = state.updates;
    expect(applyDetectionEdit('a_1', 'img_1', add('d_3'))).toBe(false);
    expect(undoDetectionEdit('a_1', 'img_1')).toBe(false);
    expect(state.updates).toBe(before);
    state.project = null;
    expect(undoDetectionEdit('a_1', 'img_1')).toBe(false);
  });

  it('two projects with the same analysis and image ids keep their own steps', async () => {
    // A duplicated project (or an archive imported twice) keeps the ids of the original.
    const original = project([analysis()]);
    const twin: Project = { ...project([analysis()]), id: 'p_2' };
    const { state, host } = makeTestHost(original);
    setRecordsHost(host);
    applyDetectionEdit('a_1', 'img_1', add('d_from_p1'));
    const p1 = state.project!;

    state.project = twin;
    expect(canUndoDetections('a_1', 'img_1')).toBe(false);
    expect(undoDetectionEdit('a_1', 'img_1')).toBe(false);
    expect(current(state).detections.map((d) => d.id)).toEqual(['d_1']);
    applyDetectionEdit('a_1', 'img_1', add('d_from_p2'));
    applyDetectionEdit('a_1', 'img_1', add('d_again_p2'));
    expect(undoDetectionEdit('a_1', 'img_1')).toBe(true);
    expect(canRedoDetections('a_1', 'img_1')).toBe(true);
    const p2 = state.project!;

    // Back in the first project: its one step, and no redo from the twin.
    state.project = p1;
    expect(canRedoDetections('a_1', 'img_1')).toBe(false);
    expect(undoDetectionEdit('a_1', 'img_1')).toBe(true);
    expect(current(state).detections.map((d) => d.id)).toEqual(['d_1']);
    expect(undoDetectionEdit('a_1', 'img_1')).toBe(false);

    // Deleting the analysis in the first project leaves the twin's steps alone.
    await deleteAnalysis(state.project.analyses[0]);
    state.project = p2;
    expect(current(state).detections.map((d) => d.id)).toEqual(['d_1', 'd_from_p2']);
    expect(canUndoDetections('a_1', 'img_1')).toBe(true);
    expect(redoDetectionEdit('a_1', 'img_1')).toBe(true);
    expect(current(state).detections.map((d) => d.id)).toEqual(['d_1', 'd_from_p2', 'd_again_p2']);
  });
});

describe('duplicate and delete', () => {
  it('copies files and records into a "done" copy with new ids, no lock and no audit', async () => {
    const source = analysis({
      status: 'done',
      locked: { at: 1, by: 'x' },
      audit: [{ action: 'lock', at: 1, user: 'x' }],
      usage: { calls: 3, inputTokens: 10, outputTokens: 5 },
      promptSnapshot: '{"about":"a","rules":"r"}',
      images: [img('img_1', { sentToTraining: true, detections: [det('d_1')], well: 'B2' }), img('img_2')],
    });
    const { state, host } = makeTestHost(project([source]));
    setRecordsHost(host);
    const id = await duplicateAnalysis(source);
    const copy = state.project!.analyses[1];
    expect(copy.id).toBe(id);
    expect(copy).toMatchObject({ name: 'Análisis 3 (copia)', status: 'done', audit: [], usage: source.usage, promptSnapshot: source.promptSnapshot });
    expect(copy.locked).toBeUndefined();
    expect(copy.images.map((i) => i.id)).toEqual(state.copies);
    expect(copy.images.every((i) => i.id.startsWith('img_') && i.sentToTraining === false)).toBe(true);
    expect(copy.images[0].well).toBe('B2');
    expect(copy.images[0].detections).toEqual(source.images[0].detections);
    expect(copy.images[0].detections[0]).not.toBe(source.images[0].detections[0]);
    expect(state.saves).toBe(1);
    expect(state.toasts).toEqual([{ text: 'Se creó «Análisis 3 (copia)» para seguir corrigiendo', kind: 'ok' }]);
  });

  it('leaves out images whose file could not be copied', async () => {
    const source = analysis({ images: [img('img_1'), img('img_2')] });
    const { state, host } = makeTestHost(project([source]));
    state.failCopy.add('img_1');
    setRecordsHost(host);
    await duplicateAnalysis(source);
    expect(state.project!.analyses[1].images.map((i) => i.name)).toEqual(['img_2.png']);
  });

  it('lands only in the project it started from; a closed project gets its copied files removed', async () => {
    const source = analysis({ images: [img('img_1'), img('img_2')] });
    const { state, host } = makeTestHost(project([source]));
    setRecordsHost(host);
    const other = { ...project([]), id: 'p_2' };
    const pending = duplicateAnalysis(source);
    state.project = other;
    expect(await pending).toBeUndefined();
    expect(state.project.analyses).toEqual([]);
    expect(state.deleted).toEqual(state.copies.map((c) => `/r/p_1/${c}`));
    expect(state.saves).toBe(0);
  });

  it('deletes the analysis, its history and its image files', async () => {
    const source = analysis({ images: [img('img_1'), img('img_2')] });
    const { state, host } = makeTestHost(project([source]));
    setRecordsHost(host);
    applyDetectionEdit('a_1', 'img_1', (l) => [...l]);
    await deleteAnalysis(source);
    expect(state.project!.analyses).toEqual([]);
    expect(canUndoDetections('a_1', 'img_1')).toBe(false);
    expect(state.deleted).toEqual(['/r/p_1/img_1', '/r/p_1/img_2']);
  });
});

describe('adding imported images', () => {
  const imported = [{ id: 'img_n1', name: 'n1.png', width: 10, height: 10 }];

  it.each([
    ['a draft', {}, false, null],
    ['a running analysis', { status: 'paused' as const }, true, addImagesRefusals.running],
    ['a finished analysis', { status: 'done' as const }, false, addImagesRefusals.done],
    ['a locked analysis', { status: 'paused' as const, locked: { at: 1, by: 'x' } }, false, addImagesRefusals.locked],
  ])('re-checks %s before appending', async (_name, extra, running, refusal) => {
    const { state, host } = makeTestHost(project([analysis({ status: 'draft', images: [], ...extra })]));
    if (running) state.running = 'a_1';
    setRecordsHost(host);
    const arrange = vi.fn((a: Analysis): Analysis => ({ ...a, plate: { format: 96 } }));
    expect(await appendAnalysisImages('p_1', 'a_1', imported, arrange)).toBe(refusal);
    if (refusal === null) {
      expect(state.project!.analyses[0].images).toEqual([{ ...imported[0], status: 'pending', detections: [] }]);
      expect(state.project!.analyses[0].plate).toEqual({ format: 96 });
      expect(state.deleted).toEqual([]);
    } else {
      expect(state.project!.analyses[0].images).toEqual([]);
      expect(state.toasts).toEqual([{ text: refusal, kind: 'error' }]);
      expect(state.deleted).toEqual(['/r/p_1/img_n1']);
    }
  });

  it('refuses when the project it was imported into is no longer open', async () => {
    const { state, host } = makeTestHost({ ...project([analysis({ status: 'draft', images: [] })]), id: 'p_2' });
    setRecordsHost(host);
    expect(await appendAnalysisImages('p_1', 'a_1', imported)).toBe(addImagesRefusals.missing);
    expect(state.deleted).toEqual(['/r/p_1/img_n1']);
  });
});

beforeEach(() => {
  detectionHistory.clearAll();
});
