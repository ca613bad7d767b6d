import { describe, expect, it } from 'vitest';
import type { Analysis, AnalysisImage, Detection, Label, Mark, TrainingImage } from '../project/types';
import type { RunContext } from '../detection/detectImage';
import { ProviderError } from '../providers/errors';
import {
  canStartTest,
  initialTestKey,
  labelCounts,
  resultCostText,
  resultCountText,
  runPromptTest,
  shortTag,
  testButtonText,
  testButtonTooltip,
  testEntries,
  testGroups,
  testOptionText,
  testShapes,
} from './promptTest';

const LABELS: Label[] = [
  { id: 'l_v', name: 'Viva', description: '', color: '#22c55e' },
  { id: 'l_m', name: 'Muerta', description: '', color: '#ef4444' },
];
const mark = (id: string, labelId: string): Mark => ({ id, shape: 'ellipse', x: 0.1, y: 0.1, w: 0.1, h: 0.1, labelId });
const training = (id: string, marks: Mark[]): TrainingImage => ({ id, name: `${id}.png`, width: 100, height: 80, addedAt: 1, marks });
const analysisImage = (id: string): AnalysisImage => ({ id, name: `${id}.tif`, width: 100, height: 80, status: 'pending', detections: [] });
const analysis = (id: string, name: string, images: AnalysisImage[]) => ({ id, name, images }) as unknown as Analysis;
const detection = (id: string, labelId: string): Detection => ({ id, shape: 'rect', x: 0.2, y: 0.2, w: 0.1, h: 0.1, labelId, source: 'ai' });

describe('test images', () => {
  const project = {
    trainingImages: [training('t1', []), training('t2', [mark('m1', 'l_v'), mark('m2', 'l_m'), mark('m3', 'l_v')])],
    analyses: [analysis('a1', 'Lote 1', [analysisImage('i1')]), analysis('a2', 'Lote 2', [analysisImage('i2')]), analysis('a3', 'Lote 1', [analysisImage('i3')])],
  };
  const entries = testEntries(project);

  it('lists training images first, then analysis images grouped by analysis name in order of first appearance', () => {
    expect(entries.map((e) => [e.key, e.group])).toEqual([
      ['t1', 'Entrenamiento'],
      ['t2', 'Entrenamiento'],
      ['i1', 'Lote 1'],
      ['i2', 'Lote 2'],
      ['i3', 'Lote 1'],
    ]);
    expect(testGroups(entries).map((g) => [g.group, g.entries.map((e) => e.key)])).toEqual([
      ['Entrenamiento', ['t1', 't2']],
      ['Lote 1', ['i1', 'i3']],
      ['Lote 2', ['i2']],
    ]);
  });

  it('chooses the first training image with marks, else the first entry, else none', () => {
    expect(initialTestKey(entries)).toBe('t2');
    expect(initialTestKey(testEntries({ ...project, trainingImages: [training('t1', [])] }))).toBe('t1');
    expect(initialTestKey(testEntries({ trainingImages: [], analyses: [analysis('a', 'A', [analysisImage('x')])] }))).toBe('x');
    expect(initialTestKey([])).toBeUndefined();
  });

  it('names each option with its mark count (0 included) for training images and the tested state', () => {
    expect(testOptionText(entries[0], false)).toBe('t1.png · 0 marcas');
    expect(testOptionText(entries[1], true)).toBe('t2.png · 3 marcas · probada');
    expect(testOptionText(entries[2], false)).toBe('i1.tif');
    expect(testOptionText(entries[2], true)).toBe('i1.tif · probada');
  });
});

describe('test controls', () => {
  it.each<[boolean, boolean, string]>([
    [false, false, 'Probar'],
    [false, true, 'Volver a probar'],
    [true, true, 'Probando…'],
  ])('running %s, result %s → %s', (running, hasResult, text) => {
    expect(testButtonText(running, hasResult)).toBe(text);
  });

  it('tooltips', () => {
    expect(testButtonTooltip(true, 'Ctrl')).toBe('Probar (Ctrl Enter)');
    expect(testButtonTooltip(false, '⌘')).toBe('Primero creá etiquetas en Entrenamiento');
  });

  it.each([
    [{ selected: true, hasLabels: true, running: false, online: true }, true, true],
    [{ selected: true, hasLabels: true, running: false, online: false }, false, true],
    [{ selected: true, hasLabels: false, running: false, online: true }, false, false],
    [{ selected: false, hasLabels: true, running: false, online: true }, false, false],
    [{ selected: true, hasLabels: true, running: true, online: true }, false, false],
  ])('%j → button %s, keys %s', (gate, button, keys) => {
    expect(canStartTest(gate, 'button')).toBe(button);
    expect(canStartTest(gate, 'keys')).toBe(keys);
  });

  it.each([
    ['Linfocito', 'Linfocito'],
    ['Exactamente 14', 'Exactamente 14'],
    ['Célula en mitosis tardía', 'Célula en mit…'],
    ['Célula grande y', 'Célula grande…'],
    ['Muerta por ap  optosis', 'Muerta por ap…'],
    ['Muy   largo   nombre', 'Muy   largo…'],
  ])('shortTag(%j) → %j', (name, tag) => {
    expect(shortTag(name)).toBe(tag);
  });
});

describe('shapes and counts', () => {
  const marks = [mark('m1', 'l_v'), mark('m2', 'l_gone')];
  const detections = [detection('d1', 'l_m'), detection('d2', 'l_other'), detection('d3', 'l_v'), detection('d4', 'l_m')];

  it('draws hand marks dashed and faded before the detections, white for missing labels', () => {
    const shapes = testShapes(marks, detections, LABELS, true);
    expect(shapes.map((s) => [s.id, s.color, s.dashed ?? false, s.faded ?? false, s.tag])).toEqual([
      ['mark:m1', '#22c55e', true, true, undefined],
      ['mark:m2', '#ffffff', true, true, undefined],
      ['det:d1', '#ef4444', false, false, 'Muerta'],
      ['det:d2', '#ffffff', false, false, undefined],
      ['det:d3', '#22c55e', false, false, 'Viva'],
      ['det:d4', '#ef4444', false, false, 'Muerta'],
    ]);
    expect(testShapes(marks, undefined, LABELS, false)).toEqual([]);
  });

  it('counts detections and hand marks per label', () => {
    expect(labelCounts(LABELS, { detections }, marks).map((c) => [c.label.id, c.ai, c.hand])).toEqual([
      ['l_v', 1, 1],
      ['l_m', 2, 0],
    ]);
    // Without a result and for an analysis image.
    expect(labelCounts(LABELS, undefined, undefined).map((c) => [c.ai, c.hand])).toEqual([
      [null, null],
      [null, null],
    ]);
  });

  it('summary texts', () => {
    expect(resultCountText(undefined)).toBe('Sin resultado todavía');
    expect(resultCountText({ detections })).toBe('4 detecciones');
    expect(resultCountText({ detections: detections.slice(0, 1) })).toBe('1 detección');
    expect(resultCountText({ detections: [] })).toBe('0 detecciones');
    expect(resultCostText({ ms: 8400, usage: { calls: 1, inputTokens: 12345, outputTokens: 678 } })).toBe('8 s · 12.345 tokens entrada · 678 salida');
  });
});

describe('runPromptTest', () => {
  it('times the test from its start, context building included, and passes failures through', async () => {
    let clock = 1000;
    const ctx = { mode: 'cloud' } as RunContext;
    const engine = {
      buildRunContext: async () => {
        clock += 300;
        return ctx;
      },
      detectImage: async (c: RunContext, id: string) => {
        expect([c, id]).toEqual([ctx, 'img_1']);
        clock += 1200;
        return { detections: [detection('d1', 'l_v')], usage: { calls: 1, inputTokens: 10, outputTokens: 2 }, issues: [] };
      },
      now: () => clock,
    };
    const project = { id: 'p_1' } as never;
    const result = await runPromptTest(project, 'img_1', engine);
    expect([result.ms, result.at, result.detections.length]).toEqual([1500, 2500, 1]);

    const failure = new ProviderError('RATE_LIMIT', 'cuota');
    await expect(runPromptTest(project, 'img_1', { ...engine, detectImage: async () => Promise.reject(failure) })).rejects.toBe(failure);
  });
});
