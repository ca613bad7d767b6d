// Damaged stored documents, generated from a sample project that uses every
// record: each value of the sample in turn, and then seeded random groups of
// values, are replaced by values of the wrong type, nulls, huge numbers and
// number-like texts. Every case must end in a Spanish refusal or in a project
// that the project's own consumers take without failing.

import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { planTiles } from './tiling';
import { citeItem, documentItems, extractionOf, formatCitation, queriesOf, shortCitation } from './citation';
import { CostEstimator } from './prices';
import { buildContextDocument } from './contextDocument';
import { appendJournal, diffProjects } from './journal';
import { LABEL_COLORS, NEWER_VERSION_TEXT, readProject, summarizeProject } from './model';
import { DAMAGED_PREFIX, readStoredItems } from './readProject';
import type { Project } from './types';
import { seededRandom } from '../../tests/ui/testRandom';
import { applyEdits, fuzzProperty, fuzzTestTimeout, jsonWithKeys } from '../../tests/ui/testFuzz';

const NOW = Date.UTC(2026, 2, 5, 14, 7);

/** A stored document that holds at least one of every record the model knows. */
function sampleDocument(): Record<string, unknown> {
  const box = { x: 0.1, y: 0.2, w: 0.05, h: 0.06 };
  const detection = (id: string, extra: object = {}) => ({ id, ...box, shape: 'ellipse', labelId: 'l_viva', source: 'ai', confidence: 0.9, ...extra });
  const item = (id: string, kind: string) => ({
    id,
    kind,
    title: 'Criterio de viabilidad',
    text: 'Las células vivas excluyen el azul tripán.',
    labelName: kind === 'label' ? 'Viva' : undefined,
    evidence: [{ page: 3, quote: 'viable cells exclude trypan blue' }, { page: 4 }],
    appliedTo: ['about'],
  });
  return {
    id: 'p_0123456789abcdef',
    name: 'HeLa · viabilidad 24 h',
    description: 'Tinción con azul tripán',
    provider: 'gemini',
    model: 'gemini-3.8-flash',
    createdAt: Date.UTC(2026, 0, 10),
    updatedAt: Date.UTC(2026, 2, 1),
    schemaVersion: 1,
    detectionMode: 'hybrid',
    localLabelId: 'l_viva',
    pixelSizeUm: 0.65,
    metaFields: ['Condición', 'Réplica'],
    tiling: { mode: 'fixed', tileSize: 1024, overlap: 0.15 },
    display: {
      channels: [{ name: 'Rojo', visible: true, min: 0, max: 255, gamma: 1 }],
      lut: 'fire',
      invert: false,
      applyToAI: true,
    },
    labels: [
      { id: 'l_viva', name: 'Viva', description: 'Célula clara', color: LABEL_COLORS[0] },
      { id: 'l_muerta', name: 'Muerta', description: 'Azul', color: LABEL_COLORS[1] },
    ],
    trainingImages: [
      {
        id: 'img_t1',
        name: 't1.png',
        width: 2048,
        height: 1536,
        format: 'png',
        bitDepth: 8,
        channels: 3,
        channelNames: ['R', 'G', 'B'],
        pixelSizeUm: 0.65,
        addedAt: Date.UTC(2026, 0, 11),
        marks: [
          { id: 'm_1', ...box, shape: 'ellipse', labelId: 'l_viva', note: 'borde' },
          { id: 'm_2', ...box, shape: 'rect', labelId: 'l_muerta' },
        ],
      },
    ],
    prompt: {
      about: 'Células HeLa',
      rules: 'Contá las azules como muertas',
      versions: [{ id: 'v_1', name: 'Primera', createdAt: Date.UTC(2026, 0, 12), about: 'Células', rules: 'Reglas' }],
      baseVersionId: 'v_1',
    },
    analyses: [
      {
        id: 'a_1',
        name: 'Placa 1',
        createdAt: Date.UTC(2026, 1, 1),
        status: 'running',
        provider: 'gemini',
        model: 'gemini-3.8-flash',
        promptVersionName: 'Primera',
        promptSnapshot: 'texto',
        labelsSnapshot: [{ id: 'l_viva', name: 'Viva', description: '', color: LABEL_COLORS[0] }],
        exampleCount: 2,
        mode: 'cloud',
        price: { input: 0.3, output: 2.5 },
        startedAt: Date.UTC(2026, 1, 1, 10),
        usage: { calls: 3, inputTokens: 1200, outputTokens: 300 },
        runConfig: {
          tiling: { mode: 'auto', tileSize: 1536, overlap: 0.15 },
          display: { channels: [], lut: null, invert: true, applyToAI: false },
          local: { python: 'python3', model: 'cyto3', diameter: 30, useGpu: false },
          exampleMarkIds: ['m_1'],
          temperature: 0.2,
        },
        modelsUsed: ['gemini-3.8-flash'],
        finishedAt: Date.UTC(2026, 1, 1, 11),
        durationMs: 3_600_000,
        costCapUsd: 5,
        locked: { at: Date.UTC(2026, 1, 2), by: 'ana@lab.ar' },
        audit: [{ action: 'move', imageId: 'img_a1', detectionId: 'd_1', from: 'a', to: 'b', at: Date.UTC(2026, 1, 1, 12), user: 'ana@lab.ar' }],
        plate: { format: 96 },
        images: [
          {
            id: 'img_a1',
            name: 'A1.png',
            width: 4000,
            height: 3000,
            status: 'done',
            detections: [detection('d_1'), detection('d_2', { source: 'manual', deleted: true, aiLabelId: 'l_muerta', reviewed: true })],
            issues: ['borroso'],
            durationMs: 1200,
            well: 'A1',
            meta: { Condición: 'control', Réplica: '1' },
            sentToTraining: true,
            reference: {
              marks: [{ id: 'ref_1', ...box, shape: 'ellipse', labelId: 'l_viva' }],
              complete: true,
              by: 'ana@lab.ar',
              at: Date.UTC(2026, 1, 3),
            },
            hemocytometer: { box: { x: 0, y: 0, w: 1, h: 1 }, squares: [0, 2, 6, 8], dilution: 2, liveLabelIds: ['l_viva'] },
          },
          { id: 'img_a2', name: 'A2.png', width: 800, height: 600, status: 'running', detections: [], error: 'Tiempo agotado' },
        ],
      },
    ],
    context: {
      notes: 'Usar siempre la placa nueva',
      journal: [
        { id: 'c_1', at: Date.UTC(2026, 0, 10), by: 'ana@lab.ar', text: 'Se creó el proyecto' },
        { id: 'c_2', at: Date.UTC(2026, 0, 11), text: 'Nota', note: true },
        { id: 'c_3', at: Date.UTC(2026, 0, 12), text: 'Células de ejemplo marcadas: 0 → 2', key: 'examples', from: 0, to: 2 },
      ],
    },
    documents: [
      {
        id: 'doc_1',
        name: 'perez2021.pdf',
        sizeBytes: 120_000,
        pages: 12,
        addedAt: Date.UTC(2026, 0, 15),
        status: 'done',
        error: 'anterior',
        extraction: {
          title: 'Viabilidad celular',
          authors: ['Pérez, J.', 'García, M.', 'Rossi, A.'],
          year: 2021,
          journal: 'Cell Methods',
          doi: '10.1000/xyz',
          summary: 'Resumen',
          items: [item('it_1', 'label'), item('it_2', 'rule')],
          provider: 'gemini',
          model: 'gemini-3.8-flash',
          at: Date.UTC(2026, 0, 16),
          usage: { calls: 1, inputTokens: 9000, outputTokens: 800 },
        },
        queries: [{ id: 'q_1', question: '¿Qué dilución?', items: [item('it_3', 'quantitative')], at: Date.UTC(2026, 0, 17), usage: { calls: 1, inputTokens: 10, outputTokens: 5 } }],
      },
    ],
    futureKey: { kept: true },
  };
}

/** Values that do not belong where they are put. */
const WRONG_VALUES: readonly unknown[] = [
  null,
  undefined,
  5,
  -1,
  1e308,
  -1e308,
  Number.MAX_SAFE_INTEGER * 1024,
  Infinity,
  'NaN',
  'Infinity',
  '1e999',
  '',
  'texto',
  true,
  [],
  [5],
  {},
];

type Path = (string | number)[];

/** Every path to a value of the document, containers included. */
function allPaths(value: unknown, prefix: Path = []): Path[] {
  const out: Path[] = [];
  if (Array.isArray(value)) {
    value.forEach((v, i) => {
      out.push([...prefix, i], ...allPaths(v, [...prefix, i]));
    });
  } else if (typeof value === 'object' && value !== null) {
    for (const [k, v] of Object.entries(value)) out.push([...prefix, k], ...allPaths(v, [...prefix, k]));
  }
  return out;
}

function setAt(doc: unknown, path: Path, value: unknown): void {
  let holder = doc as Record<string | number, unknown>;
  for (const key of path.slice(0, -1)) holder = holder[key] as Record<string | number, unknown>;
  const last = path[path.length - 1];
  if (value === undefined && !Array.isArray(holder)) delete holder[last];
  else holder[last] = value;
}

function hasPath(doc: unknown, path: Path): boolean {
  let holder: unknown = doc;
  for (const key of path) {
    if (typeof holder !== 'object' || holder === null) return false;
    holder = (holder as Record<string | number, unknown>)[key];
  }
  return true;
}

const baseline = readProject(sampleDocument(), false, NOW).project;

/** What the project's consumers do with a document that was read; any failure throws. */
function passConsumers(project: Project): void {
  const text = buildContextDocument(project);
  expect(text.endsWith('\n')).toBe(true);
  expect(text).not.toMatch(/undefined|\[object Object\]/);
  // A number that is not one never reaches the text (unless a stored text says "NaN").
  if (!JSON.stringify(project).includes('NaN')) expect(text).not.toMatch(/NaN/);

  const summary = summarizeProject(project);
  for (const n of [summary.updatedAt, summary.exampleCount, summary.analysisCount]) expect(Number.isFinite(n)).toBe(true);
  for (const t of [summary.id, summary.name, summary.description, summary.provider, summary.model]) expect(typeof t).toBe('string');

  for (const [from, to] of [
    [baseline, project],
    [project, baseline],
    [project, project],
  ]) {
    const items = diffProjects(from, to);
    appendJournal({ notes: '', journal: [] }, items, 'ana', NOW);
    for (const item of items) expect(item.text).not.toMatch(/undefined|\[object Object\]/);
  }

  for (const doc of project.documents ?? []) {
    formatCitation(doc);
    shortCitation(doc);
    extractionOf(doc);
    queriesOf(doc);
    for (const item of documentItems(doc)) {
      expect(Array.isArray(item.evidence)).toBe(true);
      expect(citeItem(doc, item)).toMatch(/^\[.*\]$/);
    }
  }

  const images = project.analyses.flatMap((a) => a.images);
  for (const image of images) expect(planTiles(image.width, image.height, project.tiling).length).toBeGreaterThan(0);
  const usage = CostEstimator(project, images);
  expect(Number.isFinite(usage.inputTokens)).toBe(true);
  expect(usage.calls).toBeGreaterThanOrEqual(project.detectionMode === 'local' ? 0 : images.length);
}

type Outcome = 'refused' | 'read';

/** Reads one damaged document and checks what came out; answers which of the two endings it had. */
function check(doc: unknown): Outcome {
  const before = JSON.stringify(doc);
  let read: ReturnType<typeof readProject>;
  try {
    read = readProject(doc, false, NOW);
  } catch (err) {
    expect(err).toBeInstanceOf(Error);
    const message = (err as Error).message;
    expect(message.startsWith(`${DAMAGED_PREFIX}: `) || message === NEWER_VERSION_TEXT).toBe(true);
    return 'refused';
  }
  // The stored copy is never changed by reading it.
  expect(JSON.stringify(doc)).toBe(before);
  const { project } = read;
  // What was read needs no further mending, also after a round trip to disk.
  const again = readProject(JSON.parse(JSON.stringify(project)), false, NOW);
  expect(again.report).toEqual({ fixed: 0, dropped: 0 });
  expect(again.project).toEqual(JSON.parse(JSON.stringify(project)));
  passConsumers(project);
  return 'read';
}

function describeCase(path: Path, value: unknown): string {
  return `${path.join('.')} = ${typeof value === 'number' && !Number.isFinite(value) ? String(value) : JSON.stringify(value)}`;
}

describe('reading damaged project documents', () => {
  it('reads the sound sample without mending anything', () => {
    const { project, report } = readProject(sampleDocument(), false, NOW);
    // A run cut short is paused; that is the model's repair, not damage.
    expect(report).toEqual({ fixed: 0, dropped: 0 });
    expect(project.analyses[0].status).toBe('paused');
    expect(project.analyses[0].images[1].status).toBe('pending');
    expect((project as unknown as Record<string, unknown>).futureKey).toEqual({ kept: true });
    expect(check(sampleDocument())).toBe('read');
  });

  it('ends every single wrong value at every path in a repaired project or a Spanish refusal', () => {
    const paths = allPaths(sampleDocument());
    expect(paths.length).toBeGreaterThan(250);
    const outcomes: Record<Outcome, number> = { refused: 0, read: 0 };
    for (const path of paths) {
      for (const value of WRONG_VALUES) {
        const doc = sampleDocument();
        setAt(doc, path, value);
        try {
          outcomes[check(doc)] += 1;
        } catch (err) {
          throw new Error(`${describeCase(path, value)}: ${String(err)}`, { cause: err });
        }
      }
    }
    // Most damage is mended; only a document without its identity is refused.
    expect(outcomes.read).toBeGreaterThan(outcomes.refused * 20);
  }, 300_000);

  it('ends seeded random damage (several values at once) the same way', () => {
    const random = seededRandom(20260305);
    const pick = <T,>(list: readonly T[]): T => list[Math.floor(random() * list.length)];
    for (let n = 0; n < 1000; n++) {
      const doc = sampleDocument();
      const applied: string[] = [];
      const count = 1 + Math.floor(random() * 6);
      for (let k = 0; k < count; k++) {
        const paths = allPaths(doc);
        if (paths.length === 0) break;
        const path = pick(paths);
        if (!hasPath(doc, path)) continue;
        const value = random() < 0.15 ? pick(WRONG_VALUES.filter((v) => typeof v === 'object')) : pick(WRONG_VALUES);
        setAt(doc, path, value);
        applied.push(describeCase(path, value));
      }
      try {
        check(doc);
      } catch (err) {
        throw new Error(`case ${n}: ${applied.join('; ')}: ${String(err)}`, { cause: err });
      }
    }
  });

  it.each([
    ['not an object', [1, 2], 'no es un objeto JSON'],
    ['a text', 'proyecto', 'no es un objeto JSON'],
    ['null', null, 'no es un objeto JSON'],
    ['without an id', { name: 'x' }, 'falta el identificador del proyecto'],
    ['with a number as name', { id: 'p_1', name: 5 }, 'el nombre del proyecto no es un texto'],
  ])('refuses a document %s in Spanish', (_name, doc, reason) => {
    expect(() => readProject(doc, false, NOW)).toThrow(`project.json dañado: ${reason}`);
  });

  it.each([
    ['name.replace', { description: 5 }, (p: Project) => p.description === ''],
    ['invalid time', { updatedAt: 1e300, createdAt: 'ayer' }, (p: Project) => p.updatedAt === NOW && p.createdAt === NOW],
    ['versions.find', { prompt: { about: 'a', versions: 5 } }, (p: Project) => p.prompt.versions.length === 0 && p.prompt.about === 'a'],
    ['not iterable', { labels: 5 }, (p: Project) => p.labels.length === 0],
    ['trainingImages.reduce', { trainingImages: { a: 1 } }, (p: Project) => summarizeProject(p).exampleCount === 0],
    ['tiling without a numeric overlap', { tiling: { mode: 'fixed', tileSize: 1024, overlap: 'mucho' } }, (p: Project) => p.tiling?.overlap === 0.15],
    ['provider unknown', { provider: 'acme', model: 7 }, (p: Project) => p.provider === 'gemini' && p.model === 'gemini-3.8-flash'],
  ])('mends the faults seen in use (%s)', (_name, patch, ok) => {
    const doc = { ...sampleDocument(), ...patch };
    const { project, report } = readProject(doc, false, NOW);
    expect(ok(project)).toBe(true);
    expect(report.fixed + report.dropped).toBeGreaterThan(0);
    passConsumers(project);
  });

  it('leaves out entries that cannot be read and keeps the rest as stored', () => {
    const doc = sampleDocument();
    const analyses = doc.analyses as Record<string, unknown>[];
    const images = analyses[0].images as Record<string, unknown>[];
    (images[0].detections as unknown[]).push({ id: 'd_bad', x: 'a' }, 7, null);
    images.push({ id: 'img_huge', name: 'x', width: 1e12, height: 10, status: 'done', detections: [] });
    const { project, report } = readProject(doc, false, NOW);
    expect(project.analyses[0].images.map((i) => i.id)).toEqual(['img_a1', 'img_a2']);
    expect(project.analyses[0].images[0].detections.map((d) => d.id)).toEqual(['d_1', 'd_2']);
    expect(report.dropped).toBe(4);
    // Untouched records are the very objects that were stored.
    expect(project.labels).toBe(doc.labels);
    expect(project.analyses[0].images[0].meta).toBe(images[0].meta);
    expect(project.analyses[0].runConfig).toBe(analyses[0].runConfig);
  });
});

describe('reading stored literature items', () => {
  it('keeps readable items, gives them evidence lists and leaves out the rest', () => {
    const items = readStoredItems([
      { id: 'it_1', kind: 'rule', title: 'T', text: 'Contar solo células enteras' },
      { id: 'it_2', kind: 'nada', title: 5, text: 'Otro', evidence: [{ page: 0 }, { page: 2, quote: 'x'.repeat(400) }, 'p. 3'] },
      { id: 'it_3', text: '   ' },
      { kind: 'label', text: 'Sin id' },
      'texto suelto',
      null,
    ]);
    expect(items.map((i) => [i.id.slice(0, 3), i.kind, i.title, i.evidence.length])).toEqual([
      ['it_', 'rule', 'T', 0],
      ['it_', 'other', '', 1],
      ['it_', 'label', '', 0],
    ]);
    expect(items[1].evidence[0]).toEqual({ page: 2, quote: 'x'.repeat(300) });
  });

  it('answers readable items for any damage to a stored document’s extraction and questions', () => {
    const random = seededRandom(7);
    const documents = (sampleDocument().documents as unknown[])[0];
    const paths = allPaths(documents);
    for (let n = 0; n < 600; n++) {
      const doc = structuredClone(documents) as Record<string, unknown>;
      for (let k = 0; k < 3; k++) {
        const path = paths[Math.floor(random() * paths.length)];
        if (hasPath(doc, path)) setAt(doc, path, WRONG_VALUES[Math.floor(random() * WRONG_VALUES.length)]);
      }
      const stored = doc as unknown as NonNullable<Project['documents']>[number];
      for (const item of [...(extractionOf(stored)?.items ?? []), ...queriesOf(stored).flatMap((q) => q.items)]) {
        expect(typeof item.id).toBe('string');
        expect(typeof item.title).toBe('string');
        expect(item.text.trim()).not.toBe('');
        expect(Array.isArray(item.evidence)).toBe(true);
        for (const e of item.evidence) expect(e.page !== undefined || e.quote !== undefined).toBe(true);
      }
    }
  });
});

/** The keys of the sample document, for generated values that look like the real ones. */
function keysOf(value: unknown, into = new Set<string>()): Set<string> {
  if (Array.isArray(value)) for (const v of value) keysOf(v, into);
  else if (typeof value === 'object' && value !== null)
    for (const [k, v] of Object.entries(value)) {
      into.add(k);
      keysOf(v, into);
    }
  return into;
}

describe('reading project documents, property runs', () => {
  const keys = [...keysOf(sampleDocument())];
  const value = fc.oneof({ weight: 2, arbitrary: fc.constantFrom(...WRONG_VALUES) }, { weight: 3, arbitrary: jsonWithKeys(keys) });
  const damage = fc.array(fc.tuple(fc.double({ min: 0, max: 1, noNaN: true }), value), { minLength: 1, maxLength: 8 });

  it('end any values put anywhere in a repaired project or a Spanish refusal', () => {
    fuzzProperty('readProject', damage, (changes) => {
      const doc = sampleDocument();
      for (const [where, v] of changes) {
        const paths = allPaths(doc);
        // A copy: a later change may land inside it, and fast-check reuses its values.
        if (paths.length > 0) setAt(doc, paths[Math.min(paths.length - 1, Math.floor(where * paths.length))], structuredClone(v));
      }
      check(doc);
    }, { runs: 300 });
  }, fuzzTestTimeout);

  it('end damaged stored texts that still parse the same way', () => {
    const stored = JSON.stringify(sampleDocument());
    const tokens = ['{', '}', '[', ']', ',', ':', '""', 'null', '-1', '1e308', '0.5', 'true', '"id"', '"images"', '"detections"', '"labels"', '"x"',
      '"width"', '"__proto__"', '"toString"', '"\\ud800"', '"schemaVersion":2', '"schemaVersion":"1"'];
    const edit = fc.record({
      kind: fc.constantFrom('insert' as const, 'delete' as const, 'duplicate' as const, 'replace' as const, 'swap' as const),
      at: fc.double({ min: 0, max: 1, noNaN: true }),
      length: fc.nat({ max: 40 }),
      token: fc.nat(),
      char: fc.string({ minLength: 1, maxLength: 1 }),
    });
    fuzzProperty('readProjectText', fc.array(edit, { minLength: 1, maxLength: 6 }), (edits) => {
      let doc: unknown;
      try {
        doc = JSON.parse(applyEdits(stored, edits, tokens));
      } catch {
        return;
      }
      check(doc);
    }, { runs: 300, share: 0.1 });
  }, fuzzTestTimeout);
});
