import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Label } from '../project/types';
import { LocalModelError, TruncatedReplyError } from '../providers/errors';
import {
  buildClassificationTask,
  candidatesToDetections,
  classificationChunks,
  classifyCandidates,
  drawCandidateOverlay,
  findCellposeCandidates,
  parseClassificationReply,
  toPermille,
  truncatedClassificationText,
  type CellposeCandidate,
  type ClassificationContext,
} from './hybrid';
import { addFakeImage, canvases, encodedInfo, imagePins, fakeRequestImagePool, resetFakes, unpinnedDraws } from './testImages';
import { setRequestImagePool } from './requestImages';
import { scriptedModel, type ScriptedCall, type ScriptedModel } from './scriptedModel';

const h = vi.hoisted(() => ({
  model: undefined as unknown as ScriptedModel,
  segment: vi.fn(),
  readImage: vi.fn(),
}));

vi.mock('../images/imageCache', async () => (await import('./testImages')).imageCacheMock);
vi.mock('../images/importImages', async () => (await import('./testImages')).importImagesMock);
vi.mock('../providers/client', () => ({
  callModel: (...args: Parameters<ScriptedModel['callModel']>) => h.model.callModel(...args),
}));
vi.mock('../shell/services', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../shell/services')>()),
  segmentLocally: h.segment,
  storageService: { readImage: h.readImage, requestImage: () => undefined, dropRequestImages: () => undefined },
}));

const LABELS: Label[] = [
  { id: 'l_a', name: 'Linfócito', description: '', color: '#ef4444' },
  { id: 'l_b', name: 'Neutrófilo', description: '', color: '#22c55e' },
];

function normalize(text: string): string {
  return text
    .toLowerCase()
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .replace(/[«»"']/g, '')
    .trim();
}

beforeEach(() => {
  setRequestImagePool(fakeRequestImagePool());
  resetFakes();
  h.model = scriptedModel();
  h.segment.mockReset();
  h.readImage.mockReset();
  h.readImage.mockResolvedValue(new Blob([new Uint8Array([137, 80, 78, 71])]));
  addFakeImage('p_1', 'img_1', 1000, 1000);
});

/** n candidates on a grid, ids 1..n, 10 per row. */
function grid(n: number): CellposeCandidate[] {
  return Array.from({ length: n }, (_, i) => ({
    id: i + 1,
    x: (i % 10) * 0.09 + 0.01,
    y: Math.floor(i / 10) * 0.03 + 0.01,
    w: 0.02,
    h: 0.02,
    area: 100,
  }));
}

function context(overrides: Partial<ClassificationContext> = {}): ClassificationContext {
  return {
    project: { id: 'p_1' },
    imageId: 'img_1',
    provider: 'gemini',
    model: 'gemini-3.8-flash',
    about: 'Sobre',
    rules: 'Reglas',
    labels: LABELS,
    crops: [],
    normalize,
    ...overrides,
  };
}

/** The candidate ids a classification call asked about. */
function askedIds(call: ScriptedCall): number[] {
  return [...call.text.matchAll(/^(\d+): \[/gm)].map((m) => Number(m[1]));
}

function answerAll(ids: number[], label = 'Linfocito'): string {
  return JSON.stringify({ cells: ids.map((id) => ({ id, label, confidence: 0.8 })) });
}

describe('Cellpose candidates', () => {
  const cells = (areas: number[]) => areas.map((area, i) => ({ x: i * 10, y: i * 5, w: 8, h: 4, area }));

  it.each([
    ['drops fragments under the 20 px floor', [10, 15, 100, 110, 120], 2, 20, [100, 110, 120]],
    ['takes the upper middle area as the median', [200, 400, 1000, 1200], 0, 150, [200, 400, 1000, 1200]],
    ['drops cells under 15 % of the median', [100, 1000, 1000, 1000], 1, 150, [1000, 1000, 1000]],
    ['finds nothing in an empty mask', [], 0, 20, []],
  ])('%s', async (_name, areas, dropped, minArea, kept) => {
    h.segment.mockResolvedValue({ width: 200, height: 100, cells: cells(areas) });
    const local = { python: 'python3', model: 'cyto3', diameter: 0, useGpu: true };
    const found = await findCellposeCandidates('/proyectos', 'p_1', 'img_1', local);
    expect(found.dropped).toBe(dropped);
    expect(found.minArea).toBe(minArea);
    expect(found.candidates.map((c) => c.area)).toEqual(kept);
    expect(found.candidates.map((c) => c.id)).toEqual(kept.map((_, i) => i + 1));
    expect(h.readImage).toHaveBeenCalledWith('/proyectos', 'p_1', 'img_1');
    expect(h.segment).toHaveBeenCalledWith(expect.any(Uint8Array), { python: 'python3', model: 'cyto3', diameter: 0, useGpu: true });
  });

  it('gives boxes as fractions of the mask', async () => {
    h.segment.mockResolvedValue({ width: 200, height: 100, cells: [{ x: 50, y: 20, w: 40, h: 10, area: 300 }] });
    const found = await findCellposeCandidates('', 'p_1', 'img_1', { python: '', model: '', diameter: 0, useGpu: false });
    expect(found.candidates).toEqual([{ id: 1, x: 0.25, y: 0.2, w: 0.2, h: 0.1, area: 300 }]);
  });

  it.each([
    ['No se pudo ejecutar Python: No such file or directory', true],
    ['Cellpose falló: ModuleNotFoundError: No module named cellpose', true],
    ['El modelo local solo funciona en la app de escritorio', true],
    ['Cellpose tardó más de 15 minutos', false],
    ['Cellpose no generó la máscara (¿versión sin --save_png?)', false],
  ])('reads the failure "%s" as a local set-up failure: %s', async (text, local) => {
    h.segment.mockRejectedValue(text);
    const failure = await findCellposeCandidates('', 'p_1', 'img_1', { python: '', model: '', diameter: 0, useGpu: false }).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe(text);
    expect(failure instanceof LocalModelError).toBe(local);
  });

  it('reports an unreadable stored image as a plain error', async () => {
    h.readImage.mockRejectedValue('No se encontró la imagen');
    const failure = await findCellposeCandidates('', 'p_1', 'img_1', { python: '', model: '', diameter: 0, useGpu: false }).catch((e: unknown) => e);
    expect(failure).not.toBeInstanceOf(LocalModelError);
    expect((failure as Error).message).toBe('No se encontró la imagen');
  });

  it('turns candidates into detections of one label', () => {
    const detections = candidatesToDetections(grid(2), 'l_a');
    expect(detections).toHaveLength(2);
    expect(detections[0]).toMatchObject({ shape: 'ellipse', labelId: 'l_a', source: 'ai', x: 0.01, y: 0.01, w: 0.02, h: 0.02 });
    expect(detections[0].id).toMatch(/^d_/);
    expect(detections[0]).not.toHaveProperty('confidence');
  });
});

describe('classification request texts', () => {
  it.each([
    [-0.2, 0],
    [0.1234, 123],
    [0.1235, 124],
    [1.5, 1000],
  ])('toPermille(%d) = %d', (f, p) => expect(toPermille(f)).toBe(p));

  it('lists candidates relative to the view', () => {
    const c: CellposeCandidate = { id: 7, x: 0.6, y: 0.3, w: 0.1, h: 0.05, area: 50 };
    const task = buildClassificationTask([c], { x: 0.5, y: 0.25, w: 0.5, h: 0.5 }).split('\n');
    expect(task[0]).toBe('## Tarea');
    expect(task[4]).toBe('Candidatas de esta imagen (id: [ymin, xmin, ymax, xmax] en coordenadas 0–1000):');
    expect(task[5]).toBe('7: [100, 200, 200, 400]');
    expect(task[task.length - 1]).toBe('{"cells":[{"id":12,"label":"<nombre exacto o ignorar>","confidence":0.9}]}');
    expect(buildClassificationTask([c])).toContain('7: [300, 600, 350, 700]');
  });

  it.each([
    ['a fenced reply with words before it', 'Acá va:\n```json\n{"cells":[{"id":1,"label":"A","confidence":0.5}]}\n```', [{ id: 1, label: 'A', confidence: 0.5 }]],
    ['a bare list with text ids and no confidence', '[{"id":"2","label":"B"},{"id":3}]', [{ id: 2, label: 'B' }, { id: 3, label: '' }]],
    ['the only array of an object', '{"resultado":[{"id":4,"label":"C","confidence":"0.9"}]}', [{ id: 4, label: 'C' }]],
    ['trailing words after the JSON', '{"cells":[{"id":5,"label":"D"}]} listo.', [{ id: 5, label: 'D' }]],
    ['entries that are not objects or have no usable id', '{"cells":[null,7,{"id":null},{"id":"x"},{"id":""},{"id":6,"label":7}]}', [{ id: 6, label: '7' }]],
    ['an object with two arrays and no cells', '{"a":[{"id":1}],"b":[{"id":2}]}', []],
    ['a fenced reply and a note with brackets', '```json\n{"cells":[{"id":8,"label":"E"}]}\n```\nNota: [revisar] {8}', [{ id: 8, label: 'E' }]],
    ['labels that are objects with their own toString', '[{"id":9,"label":{"toString":"x"}},{"id":10,"label":[{"valueOf":1}]}]', [{ id: 9, label: '[object Object]' }, { id: 10, label: '[object Object]' }]],
  ])('reads %s', (_name, text, answers) => {
    expect(parseClassificationReply(text)).toEqual(answers);
  });

  it('throws on a reply that is not JSON', () => {
    expect(() => parseClassificationReply('No puedo clasificar esta imagen.')).toThrow();
    expect(() => parseClassificationReply('{"cells":[{"id":1,')).toThrow();
  });
});

describe('chunks', () => {
  it('cuts 250 candidates into 120, 120 and 10, ordered by top then left', () => {
    const shuffled = grid(250).reverse();
    const chunks = classificationChunks(shuffled, null, undefined, undefined);
    expect(chunks.map((c) => c.candidates.length)).toEqual([120, 120, 10]);
    expect(chunks[0].candidates[0].id).toBe(1);
    expect(chunks[2].candidates[9].id).toBe(250);
    expect(chunks.every((c) => c.view.w === 1 && c.view.h === 1)).toBe(true);
  });

  it('sends every candidate to the tile with the nearest centre, the first on a tie', () => {
    const tiles = [
      { x: 0, y: 0, w: 1536, h: 1000 },
      { x: 864, y: 0, w: 1536, h: 1000 },
    ];
    // Tile centres at x 768 and 1632; 1200 is exactly between them.
    const at = (id: number, cx: number): CellposeCandidate => ({ id, x: (cx - 10) / 2400, y: 0.5, w: 20 / 2400, h: 0.01, area: 50 });
    const chunks = classificationChunks([at(1, 100), at(2, 1200), at(3, 1300), at(4, 2300)], tiles, 2400, 1000);
    expect(chunks.map((c) => c.candidates.map((x) => x.id))).toEqual([
      [1, 2],
      [3, 4],
    ]);
    expect(chunks[1].view).toEqual({ x: 0.36, y: 0, w: 0.64, h: 1 });
  });

  it('skips tiles without candidates and ignores a plan without the image size', () => {
    const tiles = [
      { x: 0, y: 0, w: 100, h: 100 },
      { x: 100, y: 0, w: 100, h: 100 },
    ];
    const one: CellposeCandidate = { id: 1, x: 0.1, y: 0.1, w: 0.1, h: 0.1, area: 50 };
    expect(classificationChunks([one], tiles, 200, 100)).toHaveLength(1);
    expect(classificationChunks([one], tiles, undefined, 100)[0].view).toEqual({ x: 0, y: 0, w: 1, h: 1 });
  });
});

describe('candidate overlay', () => {
  it('draws numbered boxes on the view, the tag inside a box at the top edge', async () => {
    addFakeImage('p_1', 'img_big', 3000, 2000);
    const top: CellposeCandidate = { id: 1, x: 0.5, y: 0, w: 0.1, h: 0.1, area: 50 };
    const lower: CellposeCandidate = { id: 22, x: 0.1, y: 0.5, w: 0.1, h: 0.1, area: 50 };
    const sent = await drawCandidateOverlay('p_1', 'img_big', [top, lower]);
    expect(sent.mime).toBe('image/jpeg');
    expect(encodedInfo(sent.base64)).toEqual({ w: 1536, h: 1024, q: 0.92 });
    const calls = canvases[0].calls;
    expect(calls).toContainEqual({ op: 'set font', args: ['600 14px sans-serif'] });
    expect(calls).toContainEqual({ op: 'set lineWidth', args: [2] });
    const texts = calls.filter((c) => c.op === 'fillText');
    expect(texts[0].args).toEqual(['1', 768 + 2, 0 + 1 + 1]);
    // 512 - 14 - 2 = 496: above the box.
    expect(texts[1].args).toEqual(['22', 0.1 * 1536 + 2, 496 + 1]);
    expect(calls.filter((c) => c.op === 'strokeRect')).toHaveLength(2);
  });

  it('shows only the view region at full resolution', async () => {
    addFakeImage('p_1', 'img_big', 4000, 3000);
    const sent = await drawCandidateOverlay('p_1', 'img_big', [], { x: 0.25, y: 0, w: 0.5, h: 0.5 });
    expect(encodedInfo(sent.base64)).toMatchObject({ w: 1536, h: 1152 });
    expect(canvases[0].calls.find((c) => c.op === 'drawImage')!.args).toEqual(['p_1/img_big', 1000, 0, 2000, 1500, 0, 0, 1536, 1152]);
  });

  it('draws the stored image while holding it in the cache, and lets go after', async () => {
    addFakeImage('p_1', 'img_big', 400, 300);
    await drawCandidateOverlay('p_1', 'img_big', [{ id: 1, x: 0.1, y: 0.1, w: 0.1, h: 0.1, area: 5 }]);
    expect(canvases).toHaveLength(1);
    expect(unpinnedDraws).toEqual([]);
    expect([...imagePins]).toEqual([]);
  });
});

describe('classifying candidates', () => {
  it('makes no call without candidates', async () => {
    const result = await classifyCandidates(context(), []);
    expect(result).toEqual({ detections: [], usage: { calls: 0, inputTokens: 0, outputTokens: 0 }, ignored: 0, unanswered: 0, issues: [] });
    expect(h.model.calls).toHaveLength(0);
  });

  it('asks 250 candidates in three requests, each overlay with its own candidates', async () => {
    h.model.respond((call) => answerAll(askedIds(call)));
    const onUsage = vi.fn();
    const result = await classifyCandidates(context({ onUsage }), grid(250));
    expect(h.model.calls.map((c) => askedIds(c).length)).toEqual([120, 120, 10]);
    expect(canvases.map((c) => c.calls.filter((x) => x.op === 'strokeRect').length)).toEqual([120, 120, 10]);
    expect(result.detections).toHaveLength(250);
    expect(result.detections[0]).toMatchObject({ labelId: 'l_a', confidence: 0.8, source: 'ai', shape: 'ellipse' });
    expect(result.usage).toEqual({ calls: 3, inputTokens: 300, outputTokens: 30 });
    expect(onUsage).toHaveBeenCalledTimes(3);
    expect(result.issues).toEqual([]);
    const last = h.model.calls[0].parts;
    expect(last[last.length - 2]).toEqual({ kind: 'text', text: 'Imagen con las candidatas numeradas:' });
    expect(last[last.length - 1]).toMatchObject({ kind: 'image', mime: 'image/jpeg' });
  });

  it('asks once more with only the missing ids', async () => {
    h.model.respond((call) => {
      const ids = askedIds(call);
      return answerAll(h.model.calls.length === 1 ? ids.slice(0, 100) : ids);
    });
    const result = await classifyCandidates(context(), grid(120));
    expect(h.model.calls).toHaveLength(2);
    expect(askedIds(h.model.calls[1])).toEqual(grid(120).slice(100).map((c) => c.id));
    expect(result.unanswered).toBe(0);
    expect(result.detections).toHaveLength(120);
  });

  it.each([
    [15, true, 5, 'La IA no clasificó 15 de 250 células candidatas (sin respuesta); no se contaron.'],
    [25, true, 5, 'La IA no clasificó 25 de 250 células candidatas (sin respuesta); no se contaron.'],
    [1, true, 4, 'La IA no clasificó 1 de 250 células candidatas (sin respuesta); no se contó.'],
    [26, false, 5, 'La IA no respondió por 26 de 250 células candidatas, aun después de volver a preguntar. Probá de nuevo esta imagen.'],
  ])('with %i of 250 never answered succeeds: %s', async (silent, ok, calls, text) => {
    const never = new Set(grid(250).slice(250 - silent).map((c) => c.id));
    h.model.respond((call) => answerAll(askedIds(call).filter((id) => !never.has(id))));
    const outcome = classifyCandidates(context(), grid(250));
    if (ok) {
      const result = await outcome;
      expect(result.unanswered).toBe(silent);
      expect(result.issues).toEqual([text]);
      expect(result.detections).toHaveLength(250 - silent);
    } else {
      await expect(outcome).rejects.toThrow(text);
    }
    // Three chunks; each chunk with silent candidates is asked once more.
    expect(h.model.calls).toHaveLength(calls);
  });

  it('counts repeated answers once, ignores ids outside the chunk and reads labels loosely', async () => {
    h.model.respond(() =>
      JSON.stringify({
        cells: [
          { id: 1, label: '«linfocito»', confidence: 0.9 },
          { id: 1, label: 'Neutrófilo' },
          { id: 2, label: 'Ignorar' },
          { id: 3, label: 'IGNORAR' },
          { id: 4, label: '' },
          { id: 5, label: 'Eosinófilo' },
          { id: 6, label: ' Basófilo ' },
          { id: 7, label: 'Eosinófilo' },
          { id: 8, label: 'Monocito' },
          { id: 9, label: 'Plaqueta' },
          { id: 10, label: 'NEUTROFILO' },
          { id: 99, label: 'Linfocito' },
        ],
      }),
    );
    const result = await classifyCandidates(context(), grid(10));
    expect(result.detections.map((d) => [d.labelId, d.confidence])).toEqual([
      ['l_a', 0.9],
      ['l_b', undefined],
    ]);
    expect(result.ignored).toBe(2 + 6);
    expect(result.unanswered).toBe(0);
    expect(result.issues).toEqual([
      'La IA clasificó 6 candidatas con etiquetas desconocidas («Eosinófilo», «Basófilo», «Monocito»); no se contaron.',
    ]);
    expect(h.model.calls).toHaveLength(1);
  });

  it('words one unknown label in the singular, without a name when it was empty', async () => {
    h.model.respond(() => '{"cells":[{"id":1,"label":""}]}');
    const result = await classifyCandidates(context(), grid(1));
    expect(result.issues).toEqual(['La IA clasificó 1 candidata con una etiqueta desconocida; no se contó.']);
  });

  it('lets a label named "ignorar" win over the ignore rule', async () => {
    h.model.respond(() => '{"cells":[{"id":1,"label":"ignorar"}]}');
    const labels = [...LABELS, { id: 'l_i', name: 'Ignorar', description: '', color: '#3b82f6' }];
    const result = await classifyCandidates(context({ labels }), grid(1));
    expect(result.detections.map((d) => d.labelId)).toEqual(['l_i']);
    expect(result.ignored).toBe(0);
  });

  it('asks again after a reply that is not JSON', async () => {
    h.model.respond((call) => (h.model.calls.length === 1 ? 'Lo siento, no puedo.' : answerAll(askedIds(call))));
    const result = await classifyCandidates(context(), grid(5));
    expect(h.model.calls).toHaveLength(2);
    expect(result.detections).toHaveLength(5);
  });

  it('words a reply cut for length and passes other call errors unchanged', async () => {
    h.model.respond(() => new TruncatedReplyError());
    await expect(classifyCandidates(context(), grid(3))).rejects.toThrow(truncatedClassificationText);
    const offline = Object.assign(new Error('Sin conexión a internet'), { code: 'OFFLINE' });
    h.model.respond(() => offline);
    await expect(classifyCandidates(context(), grid(3))).rejects.toBe(offline);
  });

  it('puts the prompt head and example crops before the task, and shows a tile view as a mosaic', async () => {
    addFakeImage('p_1', 'img_1', 2400, 1000);
    h.model.respond((call) => answerAll(askedIds(call)));
    const tiles = [
      { x: 0, y: 0, w: 1536, h: 1000 },
      { x: 864, y: 0, w: 1536, h: 1000 },
    ];
    const crops = [{ labelId: 'l_b', crops: [{ mime: 'image/jpeg', base64: 'QUJD' }] }];
    const right: CellposeCandidate = { id: 1, x: 0.9, y: 0.5, w: 0.02, h: 0.02, area: 50 };
    await classifyCandidates(context({ crops, tiles, imageW: 2400, imageH: 1000 }), [right]);
    const parts = h.model.calls[0].parts;
    expect(parts.map((p) => (p.kind === 'text' ? p.text.split('\n')[0] : `[${p.kind}]`))).toEqual([
      'Sos un asistente de análisis de imágenes de microscopía para un laboratorio. Tu tarea es detectar, clasificar y contar células.',
      '## Ejemplos marcados a mano',
      'Ejemplos de «Neutrófilo»:',
      '[image]',
      '## Tarea',
      'Mosaico de la foto (a resolución completa) con las candidatas numeradas; las coordenadas son relativas a este mosaico:',
      '[image]',
    ]);
    expect(h.model.calls[0].text).toContain('1: [500, 844, 520, 875]');
  });
});
