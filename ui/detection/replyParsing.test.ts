import { describe, expect, it } from 'vitest';
import type { Label } from '../project/types';
import { ProviderError } from '../providers/errors';
import { seededRandom } from '../../tests/ui/testRandom';
import {
  addDropStats,
  dropStatsIssues,
  emptyDropStats,
  findDetectionList,
  normalizeLabelName,
  parseDetectionReply,
  readBox,
  type DropStats,
} from './replyParsing';

const labels: Label[] = [
  { id: 'l_lin', name: 'Linfocito', description: '', color: '#22d3ee' },
  { id: 'l_neu', name: 'Neutrófilo', description: '', color: '#e879f9' },
];

const one = (box: unknown, extra: Record<string, unknown> = {}) =>
  JSON.stringify({ detections: [{ label: 'Linfocito', box_2d: box, ...extra }] });

function boxesOf(reply: string, sent?: { width: number; height: number }) {
  return parseDetectionReply(reply, labels, sent).detections.map((d) => [d.x, d.y, d.w, d.h].map((v) => Math.round(v * 1e6) / 1e6));
}

function failure(reply: string): string {
  try {
    parseDetectionReply(reply, labels);
  } catch (error) {
    expect(error).toBeInstanceOf(ProviderError);
    expect((error as ProviderError).code).toBe('BAD_RESPONSE');
    return (error as Error).message;
  }
  throw new Error('the reply was read');
}

describe('normalizeLabelName', () => {
  it.each([
    ['Linfocito', 'linfocito'],
    ['  «Linfócito» ', 'linfocito'],
    ['"Célula \'T\'"', 'celula t'],
    ['NEUTRÓFILO', 'neutrofilo'],
    ['Células', 'celulas'],
  ])('%s → %s', (text, expected) => {
    expect(normalizeLabelName(text)).toBe(expected);
  });
});

describe('what a reply may look like', () => {
  it.each([
    ['plain form', one([100, 200, 300, 400])],
    ['fenced json with a sentence before', 'Acá está:\n```json\n' + one([100, 200, 300, 400]) + '\n```'],
    ['fence marked JSON in capitals', '```JSON ' + one([100, 200, 300, 400]) + '```  '],
    ['a sentence after the object', one([100, 200, 300, 400]) + '\nEspero que sirva.'],
    ['a bare array', '[{"label":"Linfocito","box_2d":[100,200,300,400]}]'],
    ['another list key', '{"predictions":[{"class":"linfocito","bbox":[100,200,300,400]}]}'],
    ['the list one level down', '{"result":{"items":[{"category":"LINFOCITO","box2d":[100,200,300,400]}]}}'],
    ['a box object', '{"detections":[{"label":"Linfocito","box":{"ymin":100,"xmin":200,"ymax":300,"xmax":400}}]}'],
    ['corners on the entry', '{"detections":[{"label":"Linfocito","ymin":100,"xmin":200,"ymax":300,"xmax":400}]}'],
    ['numbers as text', one(['100', '200', ' 300 ', '400'])],
    ['swapped corners', one([300, 400, 100, 200])],
    ['a single detection object', '{"label":"Linfocito","box_2d":[100,200,300,400]}'],
    ['a single detection one level down', '{"cell":{"label":"Linfocito","box_2d":[100,200,300,400]}}'],
    // A fenced block is the reply, whatever the notes around it hold.
    ['fenced json and a note with brackets', '```json\n' + one([100, 200, 300, 400]) + '\n```\nNota: conté [todas] las {células}.'],
    ['brackets before and after the block', 'Ver [1]:\n```\n' + one([100, 200, 300, 400]) + '\n```\n(ver {2})'],
  ])('%s', (_name, reply) => {
    expect(boxesOf(reply)).toEqual([[0.2, 0.1, 0.2, 0.2]]);
  });

  it('reads the key Células among two array members', () => {
    const reply = '{"notas":["a","b"],"Células":[{"label":"Linfocito","box_2d":[0,0,500,500]}]}';
    expect(boxesOf(reply)).toEqual([[0, 0, 0.5, 0.5]]);
  });

  it.each([['[]'], ['{"detections":[]}'], ['```json\n[]\n```']])('%s gives nothing and no error', (reply) => {
    expect(parseDetectionReply(reply, labels)).toEqual({ detections: [], stats: emptyDropStats() });
  });

  it('fills every field of a detection', () => {
    const reply = JSON.stringify({
      detections: [
        { label: 'Neutrófilo', box_2d: [0, 0, 100, 100], shape: 'rect', confidence: 0.83 },
        { label: 'Linfocito', box_2d: [0, 0, 100, 100], shape: 'Rect', confidence: '0.9' },
      ],
    });
    const [a, b] = parseDetectionReply(reply, labels).detections;
    expect(a).toEqual({ id: expect.stringMatching(/^d_[0-9a-z]{16}$/), shape: 'rect', x: 0, y: 0, w: 0.1, h: 0.1, labelId: 'l_neu', source: 'ai', confidence: 0.83 });
    expect(b.shape).toBe('ellipse');
    expect(b).not.toHaveProperty('confidence');
    expect(a.id).not.toBe(b.id);
  });

  it('lets the later of two labels that read alike win', () => {
    const twins: Label[] = [
      { id: 'l_1', name: 'Linfocito', description: '', color: '#22d3ee' },
      { id: 'l_2', name: '«linfócito»', description: '', color: '#e879f9' },
    ];
    expect(parseDetectionReply(one([0, 0, 10, 10]), twins).detections[0].labelId).toBe('l_2');
  });
});

describe('coordinate scales', () => {
  it.each([
    ['fractions', [0.1, 0.2, 0.3, 0.4], undefined, [0.2, 0.1, 0.2, 0.2]],
    ['1.5 is still a fraction', [0.1, 0.2, 0.3, 1.5], undefined, [0.2, 0.1, 0.8, 0.2]],
    ['0..1000', [100, 200, 300, 400], undefined, [0.2, 0.1, 0.2, 0.2]],
    ['exactly 1020 stays on 0..1000 and is clamped', [0, 500, 1020, 1020], { width: 2000, height: 2000 }, [0.5, 0, 0.5, 1]],
    ['1020.5 switches to pixels', [0, 510.25, 1020.5, 1020.5], { width: 2041, height: 2041 }, [0.25, 0, 0.25, 0.5]],
    ['pixels of the sent image', [0, 768, 512, 1536], { width: 1536, height: 1024 }, [0.5, 0, 0.5, 0.5]],
  ])('%s', (_name, box, sent, expected) => {
    expect(boxesOf(one(box), sent)).toEqual([expected]);
  });

  it('divides pixels without a sent size by 1000 and says the scale is unknown', () => {
    const reply = JSON.stringify({ detections: [{ label: 'Linfocito', box_2d: [0, 0, 1536, 900] }, { label: 'Linfocito', box_2d: [0, 0, 10, 10] }] });
    const { detections, stats } = parseDetectionReply(reply, labels);
    expect(stats.unknownScale).toBe(2);
    expect(detections[0]).toMatchObject({ x: 0, y: 0, w: 0.9, h: 1 });
    expect(dropStatsIssues(stats)).toEqual([
      'La IA devolvió coordenadas fuera de la escala 0–1000 y no se pudo saber en qué escala estaban: revisá que las cajas estén bien ubicadas.',
    ]);
  });

  it('clamps a box partly outside and drops boxes wholly outside or too small', () => {
    const reply = JSON.stringify([
      { label: 'Linfocito', box_2d: [-50, 100, 20, 200] },
      { label: 'Linfocito', box_2d: [500, 500, 501, 501] },
      { label: 'Linfocito', box_2d: [1000, 0, 1010, 10] },
      { label: 'Linfocito', box_2d: [0, -20, 10, 0] },
      { label: 'Linfocito', box_2d: [0, 0, 2, 998] },
    ]);
    const { detections, stats } = parseDetectionReply(reply, labels);
    expect(detections.map((d) => [d.x, d.y, d.w, d.h].map((v) => Math.round(v * 1e6) / 1e6))).toEqual([
      [0.1, 0, 0.1, 0.02],
      [0, 0, 0.998, 0.002],
    ]);
    expect(stats).toMatchObject({ tiny: 1, outside: 2 });
  });
});

describe('entries that cannot be used', () => {
  it('counts entries without a box, null and non-object entries as bad boxes', () => {
    const reply = JSON.stringify([
      null,
      7,
      'Linfocito',
      [100, 200, 300, 400],
      { label: 'Linfocito' },
      { label: 'Linfocito', box_2d: [1, 2, 3] },
      { label: 'Linfocito', box_2d: [1, 2, 3, 'x'] },
      { label: 'Linfocito', box_2d: [null, 2, 3, 4] },
      { label: 'Linfocito', box: { ymin: 1, xmin: 2, ymax: 3 } },
      { label: 'Linfocito', box_2d: [100, 200, 300, 400] },
    ]);
    const { detections, stats } = parseDetectionReply(reply, labels);
    expect(detections).toHaveLength(1);
    expect(stats.badBox).toBe(9);
  });

  it('collects unknown labels once each, trimmed', () => {
    const reply = JSON.stringify([
      { label: ' X ', box_2d: [0, 0, 10, 10] },
      { label: 'Y', box_2d: [0, 0, 10, 10] },
      { label: 'X', box_2d: [0, 0, 10, 10] },
      { box_2d: [0, 0, 10, 10] },
      { label: 'Linfocito', box_2d: [0, 0, 10, 10] },
    ]);
    const { stats } = parseDetectionReply(reply, labels);
    expect(stats.unknownLabel).toBe(4);
    expect(stats.unknownNames).toEqual(['X', 'Y']);
  });
});

describe('values of the wrong kind in any field', () => {
  // JSON objects may carry members named like the language's own methods
  // ("toString", "valueOf"); none of them may make the parser throw.
  it.each([
    ['an object label with its own toString', '[{"label":{"toString":"x"},"box_2d":[1,1,100,100]}]'],
    ['an object label with toString and valueOf', '[{"label":{"toString":1,"valueOf":2},"box_2d":[1,1,100,100]}]'],
    ['a class of that kind', '[{"class":{"toString":"x"},"box_2d":[1,1,100,100]}]'],
    ['a list holding such an object', '[{"label":[{"toString":"x"}],"box_2d":[1,1,100,100]}]'],
  ])('%s is an unknown label', (_name, reply) => {
    const { detections, stats } = parseDetectionReply(reply, labels);
    expect(detections).toEqual([]);
    expect(stats).toMatchObject({ unknownLabel: 1, unknownNames: ['[object Object]'] });
  });

  it.each([
    ['box values', '[{"label":"Linfocito","box_2d":[{"toString":"1"},1,100,100]},{"label":"Linfocito","box_2d":[1,1,100,100]}]', 1],
    ['corner values', '[{"label":"Linfocito","box":{"ymin":{"valueOf":"1"},"xmin":1,"ymax":100,"xmax":100}},{"label":"Linfocito","box_2d":[1,1,100,100]}]', 1],
  ])('%s that are objects make a bad box', (_name, reply, bad) => {
    const { detections, stats } = parseDetectionReply(reply, labels);
    expect(detections).toHaveLength(1);
    expect(stats.badBox).toBe(bad);
  });

  it('reads shape and confidence objects as no shape and no confidence', () => {
    const reply = '[{"label":"Linfocito","box_2d":[1,1,100,100],"shape":{"toString":"rect"},"confidence":{"valueOf":0.9}}]';
    const [d] = parseDetectionReply(reply, labels).detections;
    expect(d.shape).toBe('ellipse');
    expect(d).not.toHaveProperty('confidence');
  });

  it('answers or refuses with its own error for any values in any field, over seeded replies', () => {
    const rand = seededRandom(31);
    const pick = <T,>(xs: readonly T[]): T => xs[Math.floor(rand() * xs.length)];
    const keys = ['label', 'class', 'category', 'box_2d', 'box2d', 'box', 'bbox', 'ymin', 'xmin', 'ymax', 'xmax', 'shape', 'confidence', 'detections', 'toString', 'valueOf', '__proto__', 'constructor'];
    const value = (depth: number): unknown => {
      const kind = Math.floor(rand() * (depth > 3 ? 5 : 8));
      if (kind === 0) return null;
      if (kind === 1) return pick([0, -1, 1e308, 0.5, 1020.5, 'Linfocito', '12', '', true]);
      if (kind === 2) return pick(['x', 'rect', ' 300 ', 'NaN']);
      if (kind === 3) return [1, 2, 3, 4].map(() => pick([1, 100, '500', null]));
      if (kind === 4) return { toString: pick(['x', 1, null, {}]), valueOf: pick([1, 'y', []]) };
      if (kind === 5) return Array.from({ length: Math.floor(rand() * 4) }, () => value(depth + 1));
      const o: Record<string, unknown> = {};
      for (let k = Math.floor(rand() * 5); k > 0; k--) o[pick(keys)] = value(depth + 1);
      return o;
    };
    let read = 0;
    for (let n = 0; n < 3000; n++) {
      const reply = JSON.stringify(value(0));
      const wrapped = rand() < 0.3 ? '```json\n' + reply + '\n```\n[nota]' : reply;
      try {
        parseDetectionReply(wrapped, labels, rand() < 0.5 ? { width: 1536, height: 1024 } : undefined);
        read++;
      } catch (error) {
        expect(error, wrapped).toBeInstanceOf(ProviderError);
      }
    }
    // The draws do reach the entries, not only the refusals.
    expect(read).toBeGreaterThan(200);
  });
});

describe('replies that fail', () => {
  it.each([
    ['cut off in the middle of the list', '{"detections":[{"label":"Linfocito","box_2d":[1,2,3,4]},{"label":"Linf', 'La respuesta del modelo no es JSON válido'],
    ['no JSON at all', 'No veo células en esta imagen.', 'La respuesta del modelo no es JSON válido'],
    ['no list', '{"count": 3, "note": {"a": 1}, "other": {"b": 2}}', 'La respuesta del modelo no trae una lista de detecciones reconocible'],
    ['a number', '42', 'La respuesta del modelo no trae una lista de detecciones reconocible'],
    ['no entry with a box', '[{"label":"Linfocito"},{"label":"Linfocito","box_2d":"arriba"}]', 'La respuesta del modelo no trae coordenadas reconocibles (2 detecciones sin box_2d)'],
    ['one entry without a box', '[{"label":"Linfocito","position":"centro"}]', 'La respuesta del modelo no trae coordenadas reconocibles (1 detección sin box_2d)'],
    ['a single detection with a broken box', '{"label":"Linfocito","box_2d":[1,2,3]}', 'La respuesta del modelo no trae coordenadas reconocibles (1 detección sin box_2d)'],
    ['a list of numbers', '{"scores":[0.1,0.2]}', 'La respuesta del modelo no trae coordenadas reconocibles (2 detecciones sin box_2d)'],
  ])('%s', (_name, reply, message) => {
    expect(failure(reply)).toBe(message);
  });
});

describe('findDetectionList and readBox', () => {
  it('prefers a named list to the only array and the single detection', () => {
    const list = [{ label: 'a', box_2d: [1, 2, 3, 4] }];
    expect(findDetectionList({ label: 'x', box_2d: [1, 2, 3, 4], results: list })).toBe(list);
    expect(findDetectionList({ a: { b: { detections: [] } } })).toBeUndefined();
    expect(findDetectionList(null)).toBeUndefined();
  });

  it('reads arrays always as [ymin, xmin, ymax, xmax], whatever their key', () => {
    expect(readBox({ bbox: [1, 2, 3, 4] })).toEqual([1, 2, 3, 4]);
    expect(readBox({ box: { xmin: 2, ymin: 1, xmax: 4, ymax: 3 } })).toEqual([1, 2, 3, 4]);
    expect(readBox({ box_2d: null, box: [5, 6, 7, 8] })).toEqual([5, 6, 7, 8]);
    expect(readBox({ box_2d: [1, 2, 3, Infinity] })).toBeUndefined();
    expect(readBox(undefined)).toBeUndefined();
  });
});

describe('drop texts', () => {
  const stats = (fields: Partial<DropStats>): DropStats => ({ ...emptyDropStats(), ...fields });

  it.each([
    [{ unknownLabel: 4, unknownNames: ['X', 'Y', 'Z', 'W'] }, 'La IA devolvió 4 detecciones con etiquetas desconocidas («X», «Y», «Z»…); no se contaron.'],
    [{ unknownLabel: 2, unknownNames: ['X', 'Y'] }, 'La IA devolvió 2 detecciones con etiquetas desconocidas («X», «Y»); no se contaron.'],
    [{ unknownLabel: 1, unknownNames: ['X'] }, 'La IA devolvió 1 detección con una etiqueta desconocida («X»); no se contó.'],
    [{ unknownLabel: 1 }, 'La IA devolvió 1 detección con una etiqueta desconocida; no se contó.'],
    [{ badBox: 1 }, 'La IA devolvió 1 detección sin coordenadas válidas; no se contó.'],
    [{ badBox: 1200 }, 'La IA devolvió 1.200 detecciones sin coordenadas válidas; no se contaron.'],
    [{ tiny: 1 }, '1 detección con una caja demasiado chica (casi un punto); no se contó.'],
    [{ tiny: 3 }, '3 detecciones con una caja demasiado chica (casi un punto); no se contaron.'],
    [{ outside: 1 }, '1 detección fuera de la imagen; no se contó.'],
    [{ outside: 2 }, '2 detecciones fuera de la imagen; no se contaron.'],
  ])('%o', (fields, text) => {
    expect(dropStatsIssues(stats(fields))).toEqual([text]);
  });

  it('lists the texts in a fixed order and nothing for no drops', () => {
    expect(dropStatsIssues(emptyDropStats())).toEqual([]);
    const all = dropStatsIssues(stats({ unknownScale: 1, outside: 1, tiny: 1, badBox: 1, unknownLabel: 1 }));
    expect(all.map((t) => t.slice(0, 24))).toEqual([
      'La IA devolvió 1 detecci',
      'La IA devolvió 1 detecci',
      '1 detección con una caja',
      '1 detección fuera de la ',
      'La IA devolvió coordenad',
    ]);
    expect(all[0]).toContain('etiqueta desconocida');
  });

  it('sums the counters of several tiles, names without repeats', () => {
    const total = emptyDropStats();
    addDropStats(total, stats({ unknownLabel: 2, unknownNames: ['X', 'Y'], tiny: 1 }));
    addDropStats(total, stats({ unknownLabel: 3, unknownNames: ['Y', 'Z'], badBox: 2, unknownScale: 4 }));
    expect(total).toEqual({ unknownLabel: 5, unknownNames: ['X', 'Y', 'Z'], badBox: 2, tiny: 1, outside: 0, unknownScale: 4 });
  });
});
