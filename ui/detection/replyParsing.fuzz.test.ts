// Detection replies as models write them, damaged: every reply ends in
// detections inside the image with a known label (and counted drops), or in
// the BAD_RESPONSE refusal; no other exception escapes the reader.

import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import type { Label } from '../project/types';
import { ProviderError } from '../providers/errors';
import { fuzzProperty, fuzzTestTimeout, jsonWithKeys, mutatedText } from '../../tests/ui/testFuzz';
import { dropStatsIssues, parseDetectionReply } from './replyParsing';

const labels: Label[] = [
  { id: 'l_viva', name: 'Viva', description: 'Célula clara', color: '#22c55e' },
  { id: 'l_muerta', name: 'Muerta «azul»', description: 'Azul', color: '#ef4444' },
];

const SEEDS = [
  '[{"label":"Viva","box_2d":[100,120,180,200]},{"label":"muerta azul","box_2d":[500,500,560,580],"confidence":0.8}]',
  '```json\n{"detections":[{"class":"VIVA","bbox":{"ymin":0.1,"xmin":0.2,"ymax":0.15,"xmax":0.26}}]}\n```',
  'Aquí están: {"cells":[{"category":"Viva","ymin":"120","xmin":"80","ymax":"190","xmax":"160","shape":"rect"}]} espero que sirva',
  '{"label":"Viva","box2d":[1200,1300,1800,1900]}',
  '{"result":{"objects":[{"label":"Otra","box":[1,2,3,4]},{"label":"Viva","box_2d":[10,10,10,10]}]}}',
  '[{"label":"Viva","box_2d":[100,120,180,',
];

const TOKENS = ['{', '}', '[', ']', ',', ':', '"', '```', '```json', '"label"', '"box_2d"', '"bbox"', '"ymin"', '"xmin"', '"ymax"', '"xmax"',
  '"detections"', '"class"', '"confidence"', '"toString"', '"valueOf"', '"__proto__"', '1e308', '-1', 'NaN', 'null', 'true', '"Viva"', '0.5', '1000'];

const KEYS = ['label', 'class', 'category', 'box_2d', 'box2d', 'box', 'bbox', 'ymin', 'xmin', 'ymax', 'xmax', 'detections', 'cells',
  'results', 'confidence', 'shape', 'Viva'];

const coordinate = fc.oneof(fc.integer({ min: -100, max: 2000 }), fc.double({ min: -2, max: 2 }), fc.constantFrom('120', ' 3 ', '', '1e3', 'x'));
const box = fc.oneof(
  fc.tuple(coordinate, coordinate, coordinate, coordinate),
  fc.record({ ymin: coordinate, xmin: coordinate, ymax: coordinate, xmax: coordinate }),
  fc.array(coordinate, { maxLength: 6 }),
);
const labelValue = fc.oneof(fc.constantFrom('Viva', ' viva ', 'MUERTA "azul"', 'Otra', ''), jsonWithKeys(KEYS));
const detection = fc.record(
  { label: labelValue, class: labelValue, box_2d: box, bbox: box, confidence: fc.oneof(fc.double(), fc.string()), shape: fc.constantFrom('rect', 'ellipse', 1) },
  { requiredKeys: ['box_2d'] },
);
const shaped = fc.tuple(fc.array(detection, { maxLength: 8 }), fc.constantFrom('list', 'detections', 'cells', 'nested', 'single')).map(([list, form]) => {
  if (form === 'list') return JSON.stringify(list);
  if (form === 'nested') return JSON.stringify({ reply: { items: list } });
  if (form === 'single') return JSON.stringify(list[0] ?? {});
  return JSON.stringify({ [form]: list });
});

const reply = fc.oneof(
  { weight: 3, arbitrary: shaped },
  { weight: 3, arbitrary: mutatedText(SEEDS, TOKENS) },
  { weight: 2, arbitrary: jsonWithKeys(KEYS).map((v) => JSON.stringify(v) ?? '') },
  { weight: 1, arbitrary: fc.tuple(fc.string({ maxLength: 20 }), jsonWithKeys(KEYS)).map(([prose, v]) => `${prose}\n\`\`\`json\n${JSON.stringify(v)}\n\`\`\``) },
);

const sent = fc.option(fc.record({ width: fc.oneof(fc.integer({ min: -5, max: 5000 }), fc.double()), height: fc.integer({ min: -5, max: 5000 }) }), { nil: undefined });

function check([text, size]: [string, { width: number; height: number } | undefined]): void {
  let parsed;
  try {
    parsed = parseDetectionReply(text, labels, size);
  } catch (error) {
    expect(error).toBeInstanceOf(ProviderError);
    expect((error as ProviderError).code).toBe('BAD_RESPONSE');
    return;
  }
  const ids = new Set(labels.map((l) => l.id));
  for (const d of parsed.detections) {
    for (const v of [d.x, d.y, d.w, d.h]) expect(Number.isFinite(v)).toBe(true);
    expect(d.x >= 0 && d.y >= 0 && d.w > 0 && d.h > 0).toBe(true);
    expect(d.x + d.w).toBeLessThanOrEqual(1 + 1e-9);
    expect(d.y + d.h).toBeLessThanOrEqual(1 + 1e-9);
    expect(ids.has(d.labelId)).toBe(true);
    if (d.confidence !== undefined) expect(typeof d.confidence).toBe('number');
  }
  const { unknownNames, ...counts } = parsed.stats;
  for (const n of Object.values(counts)) expect(Number.isInteger(n) && n >= 0).toBe(true);
  for (const name of unknownNames) expect(typeof name).toBe('string');
  for (const issue of dropStatsIssues(parsed.stats)) expect(typeof issue).toBe('string');
}

describe('detection replies, damaged', () => {
  it('end in detections inside the image or in the BAD_RESPONSE refusal', () => {
    fuzzProperty('replyParsing', fc.tuple(reply, sent), check, { runs: 3000 });
  }, fuzzTestTimeout);
});
