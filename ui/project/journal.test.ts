import { describe, expect, it } from 'vitest';
import {
  addJournalNote,
  appendJournal,
  countCorrections,
  diffProjects,
  type JournalItem,
} from './journal';
import { newProject } from './model';
import type { Analysis, AnalysisImage, Detection, JournalEntry, Project, ProjectContext, TrainingImage } from './types';

const T0 = Date.UTC(2025, 2, 5, 12, 0);
const MIN = 60_000;

function project(patch: Partial<Project> = {}): Project {
  return { ...newProject({ name: 'HeLa', description: '', provider: 'gemini', model: 'gemini-3.8-flash' }, T0), id: 'p_1', ...patch };
}

function trainImage(id: string, marks = 0): TrainingImage {
  return {
    id,
    name: `${id}.png`,
    width: 100,
    height: 100,
    addedAt: T0,
    marks: Array.from({ length: marks }, (_, i) => ({ id: `m_${id}${i}`, shape: 'rect' as const, labelId: 'l_a', x: 0, y: 0, w: 0.1, h: 0.1 })),
  };
}

function det(id: string, patch: Partial<Detection> = {}): Detection {
  return { id, shape: 'ellipse', labelId: 'l_a', source: 'ai', x: 0.1, y: 0.1, w: 0.05, h: 0.05, ...patch };
}

function image(id: string, detections: Detection[], patch: Partial<AnalysisImage> = {}): AnalysisImage {
  return { id, name: `${id}.png`, width: 100, height: 100, status: 'done', detections, ...patch };
}

function analysis(patch: Partial<Analysis> = {}): Analysis {
  return { id: 'a_1', name: 'Lote 1', createdAt: T0, status: 'draft', images: [], ...patch };
}

const labels = [
  { id: 'l_a', name: 'Viva', description: '', color: '#22d3ee' },
  { id: 'l_b', name: 'Muerta', description: 'Azul', color: '#e879f9' },
];

const texts = (items: JournalItem[]) => items.map((i) => i.text);

describe('diffProjects', () => {
  it.each<[string, Partial<Project>, Partial<Project>, string[]]>([
    ['name', {}, { name: 'HeLa 2' }, ['El proyecto pasó a llamarse «HeLa 2»']],
    ['description', {}, { description: 'x' }, ['Se actualizó la descripción del proyecto']],
    ['model', {}, { provider: 'openai', model: 'gpt-5-mini' }, ['IA del proyecto: Gemini 3.8 Flash → GPT 5 Mini']],
    ['provider without model', { model: '' }, { provider: 'anthropic', model: '' }, ['IA del proyecto: Google Gemini → Anthropic']],
    ['mode', {}, { detectionMode: 'hybrid' }, ['Modo de detección: híbrido (Cellpose detecta, la IA clasifica)']],
    ['mode back to absent', { detectionMode: 'local' }, { detectionMode: undefined }, ['Modo de detección: IA en la nube']],
    ['absent mode equals cloud', {}, { detectionMode: 'cloud' }, []],
    ['calibration', {}, { pixelSizeUm: 0.325 }, ['Calibración del proyecto: 0.325 µm/píxel']],
    ['calibration removed', { pixelSizeUm: 0.5 }, { pixelSizeUm: undefined }, ['Se quitó la calibración del proyecto']],
    ['a stored null calibration is no calibration', { pixelSizeUm: null as unknown as undefined }, { pixelSizeUm: undefined }, []],
    ['tiling auto', {}, { tiling: { mode: 'auto', tileSize: 1024, overlap: 0.125 } }, ['Mosaicos: automático, 1024 px, superposición 13 %']],
    ['tiling fixed', {}, { tiling: { mode: 'fixed', tileSize: 768, overlap: 0.1 } }, ['Mosaicos: siempre, 768 px, superposición 10 %']],
    ['tiling off', {}, { tiling: { mode: 'off', tileSize: 768, overlap: 0.1 } }, ['Mosaicos desactivados']],
    ['tiling removed', { tiling: { mode: 'off', tileSize: 768, overlap: 0.1 } }, { tiling: undefined }, []],
    ['meta fields', {}, { metaFields: ['Condición', 'Dosis'] }, ['Datos por imagen: Condición, Dosis']],
    ['meta fields emptied', { metaFields: ['Dosis'] }, { metaFields: [] }, ['Datos por imagen: ninguno']],
    ['absent meta fields equal an empty list', {}, { metaFields: [] }, []],
    ['training images', {}, { trainingImages: [trainImage('img_1', 2)] }, ['Imágenes de entrenamiento: 0 → 1', 'Células de ejemplo marcadas: 0 → 2']],
    ['examples only', { trainingImages: [trainImage('img_1', 2)] }, { trainingImages: [trainImage('img_1', 1)] }, ['Células de ejemplo marcadas: 2 → 1']],
  ])('%s', (_name, before, after, expected) => {
    const old = project(before);
    expect(texts(diffProjects(old, { ...old, ...after }))).toEqual(expected);
  });

  it('puts every step in order, with keys and counter values', () => {
    const old = project({ labels: [labels[0]], trainingImages: [trainImage('img_1', 1)] });
    const next: Project = {
      ...old,
      name: 'Nuevo',
      description: 'd',
      detectionMode: 'local',
      tiling: { mode: 'auto', tileSize: 512, overlap: 0.2 },
      labels: [{ ...labels[0], name: 'Viable', description: '  Redonda  ' }, { ...labels[1], description: ' Azul\n' }],
      trainingImages: [trainImage('img_1', 1), trainImage('img_2', 1)],
      prompt: { ...old.prompt, about: 'Células HeLa' },
      documents: [{ id: 'doc_1', name: 'paper.pdf' }],
    };
    expect(diffProjects(old, next)).toEqual([
      { text: 'El proyecto pasó a llamarse «Nuevo»' },
      { text: 'Se actualizó la descripción del proyecto', key: 'description' },
      { text: 'Modo de detección: local (solo Cellpose)' },
      { text: 'Mosaicos: automático, 512 px, superposición 20 %', key: 'tiling' },
      { text: 'La etiqueta «Viva» pasó a llamarse «Viable»' },
      { text: 'Criterio de «Viable»: Redonda', key: 'labelDesc:l_a' },
      { text: 'Nueva etiqueta «Muerta»: Azul' },
      { key: 'trainImages', from: 1, to: 2, text: 'Imágenes de entrenamiento: 1 → 2' },
      { key: 'examples', from: 1, to: 2, text: 'Células de ejemplo marcadas: 1 → 2' },
      { text: 'Se editó el prompt', key: 'promptDraft' },
      { text: 'Se agregó el documento «paper.pdf»' },
    ]);
  });

  it('words label changes: blank criteria stay quiet, deleted labels come last', () => {
    const old = project({ labels });
    const next = project({
      labels: [{ ...labels[0], description: '   ' }, { id: 'l_c', name: 'Mitosis', description: '', color: '#fb923c' }],
    });
    expect(texts(diffProjects(old, next))).toEqual(['Nueva etiqueta «Mitosis»', 'Se borró la etiqueta «Muerta»']);
  });

  it('notes a saved version and not the edit that came with it', () => {
    const old = project();
    const next = project({
      prompt: { about: 'nuevo', rules: '', versions: [{ id: 'v_1', name: 'Versión 1', createdAt: T0, about: 'nuevo', rules: '' }] },
    });
    expect(texts(diffProjects(old, next))).toEqual(['Se guardó la versión del prompt «Versión 1»']);
  });

  it('notes documents read by the AI and removed', () => {
    const doc = { id: 'doc_1', name: 'Paper.PDF', status: 'analyzing' };
    const gone = { id: 'doc_2', name: 'viejo.pdf', status: 'done' };
    const extraction = { authors: ['García, Ana', 'Li'], year: 2021, title: ' Recuento ', journal: 'Cytometry', doi: '10.1000/xyz', items: [{}, {}, {}] };
    const old = project({ documents: [doc, gone] });
    const next = project({ documents: [{ ...doc, status: 'done', extraction }] });
    expect(texts(diffProjects(old, next))).toEqual([
      'Se leyó con IA: García, Ana y Li (2021). Recuento. Cytometry doi:10.1000/xyz (3 datos extraídos)',
      'Se quitó el documento «viejo.pdf»',
    ]);
    // Done without an extraction, or done before: nothing.
    expect(diffProjects(project({ documents: [doc] }), project({ documents: [{ ...doc, status: 'done' }] }))).toEqual([]);
  });

  it('words analysis launches, ends, locks, renames and deletions', () => {
    const imgs = [image('i1', [det('d1'), det('d2', { labelId: 'l_b', aiLabelId: 'l_b' })]), image('i2', [], { status: 'error' })];
    const draft = analysis({ images: imgs.map((i) => ({ ...i, status: 'pending' })) });
    const running = analysis({
      ...draft,
      status: 'running',
      provider: 'gemini',
      model: 'gemini-3.8-flash',
      promptVersionName: 'Versión 2',
      exampleCount: 12,
    });
    const withLabels = (a: Analysis[]) => project({ labels, analyses: a });
    expect(texts(diffProjects(withLabels([draft]), withLabels([running])))).toEqual([
      'Se lanzó «Lote 1»: 2 imágenes · Gemini 3.8 Flash · prompt «Versión 2» · 12 ejemplos',
    ]);
    // A new analysis started at once counts as launched from a draft; a local run is named by its mode.
    expect(texts(diffProjects(withLabels([]), withLabels([analysis({ status: 'running', mode: 'local', images: [image('i', [])] })])))).toEqual([
      'Se lanzó «Lote 1»: 1 imagen · local (solo Cellpose)',
    ]);
    // Resuming from a pause is not a launch.
    expect(diffProjects(withLabels([{ ...running, status: 'paused' }]), withLabels([running]))).toEqual([]);
    const done = { ...running, status: 'done' as const, images: imgs };
    expect(texts(diffProjects(withLabels([running]), withLabels([done])))).toEqual([
      'Terminó «Lote 1»: 1 imagen, 2 células (Viva 1, Muerta 1), 1 con error',
    ]);
    expect(texts(diffProjects(withLabels([running]), withLabels([{ ...running, status: 'cancelled' }])))).toEqual(['Se canceló «Lote 1»']);
    expect(
      texts(diffProjects(withLabels([done]), withLabels([{ ...done, name: 'Lote A', locked: { at: T0, by: 'Ana' } }]))),
    ).toEqual(['El análisis «Lote 1» pasó a llamarse «Lote A»', 'Se bloqueó «Lote A» (solo lectura)']);
    expect(texts(diffProjects(withLabels([done, analysis({ id: 'a_2' })]), withLabels([])))).toEqual(['Se borró el análisis «Lote 1»']);
  });

  it('counts corrections and complete reference counts of analyses that existed before', () => {
    const before = analysis({ status: 'done', images: [image('i1', [det('d1'), det('d2'), det('d3')])] });
    const after = analysis({
      status: 'done',
      images: [
        image('i1', [det('d1', { deleted: true }), det('d2', { labelId: 'l_b', aiLabelId: 'l_a' }), det('d3'), det('d4', { source: 'manual' })], {
          reference: { marks: [], complete: true },
        }),
      ],
    });
    expect(countCorrections(after)).toBe(3);
    expect(diffProjects(project({ analyses: [before] }), project({ analyses: [after] }))).toEqual([
      { key: 'corrections:a_1', from: 0, to: 3, name: 'Lote 1', text: 'Correcciones a mano en «Lote 1»: 0 → 3' },
      { key: 'references:a_1', from: 0, to: 1, name: 'Lote 1', text: 'Imágenes con conteo de referencia completo en «Lote 1»: 0 → 1' },
    ]);
  });
});

/** Runs saves of successive project states at the given minutes, as the store does. */
function saves(states: Project[], minutes: number[], context: ProjectContext = { notes: '', journal: [] }): JournalEntry[] {
  let ctx = context;
  for (let i = 1; i < states.length; i++) {
    ctx = appendJournal(ctx, diffProjects(states[i - 1], states[i]), 'Ana', T0 + minutes[i - 1] * MIN);
  }
  return ctx.journal;
}

const line = (e: JournalEntry) => [e.text, e.at, e.from, e.to];

describe('appendJournal coalescing', () => {
  const withImages = (n: number) => project({ trainingImages: Array.from({ length: n }, (_, i) => trainImage(`img_${i}`)) });

  it.each<[string, number[], number[], [string, number, number | undefined, number | undefined][]]>([
    ['three additions within 30 minutes', [0, 1, 2, 3], [0, 10, 29], [['Imágenes de entrenamiento: 0 → 3', T0 + 29 * MIN, 0, 3]]],
    ['added then removed', [0, 1, 0], [0, 5], []],
    ['a change past the window', [0, 1, 2], [0, 31], [
      ['Imágenes de entrenamiento: 0 → 1', T0, 0, 1],
      ['Imágenes de entrenamiento: 1 → 2', T0 + 31 * MIN, 1, 2],
    ]],
    ['exactly at the window edge', [0, 1, 2], [0, 30], [['Imágenes de entrenamiento: 0 → 2', T0 + 30 * MIN, 0, 2]]],
    ['a chain of saves each within the window of the previous', [0, 1, 2, 3], [0, 25, 50], [['Imágenes de entrenamiento: 0 → 3', T0 + 50 * MIN, 0, 3]]],
  ])('%s', (_name, counts, minutes, expected) => {
    const states = counts.map(withImages);
    expect(saves(states, minutes).map(line)).toEqual(expected);
  });

  it('adds a new line after 30 newer entries', () => {
    let ctx: ProjectContext = appendJournal({ notes: '', journal: [] }, diffProjects(withImages(0), withImages(1)), 'Ana', T0);
    for (let i = 0; i < 30; i++) ctx = addJournalNote(ctx, `nota ${i}`, 'Ana', T0 + MIN);
    ctx = appendJournal(ctx, diffProjects(withImages(1), withImages(2)), 'Ana', T0 + 2 * MIN);
    expect(ctx.journal.filter((e) => e.key === 'trainImages').map((e) => e.text)).toEqual([
      'Imágenes de entrenamiento: 0 → 1',
      'Imágenes de entrenamiento: 1 → 2',
    ]);
    // With 29 newer entries it is still found and merged.
    let near: ProjectContext = appendJournal({ notes: '', journal: [] }, diffProjects(withImages(0), withImages(1)), 'Ana', T0);
    for (let i = 0; i < 29; i++) near = addJournalNote(near, `nota ${i}`, 'Ana', T0 + MIN);
    near = appendJournal(near, diffProjects(withImages(1), withImages(2)), 'Ana', T0 + 2 * MIN);
    expect(near.journal.filter((e) => e.key === 'trainImages').map((e) => e.text)).toEqual(['Imágenes de entrenamiento: 0 → 2']);
    expect(near.journal.at(-1)!.key).toBe('trainImages');
  });

  it('moves a merged line to the end, keeping its id, and takes the newer text for plain keys', () => {
    const a = project({ labels: [labels[0]] });
    const b = project({ labels: [{ ...labels[0], description: 'Redonda' }] });
    const c = project({ labels: [{ ...labels[0], description: 'Redonda y clara' }], name: 'Otro' });
    const first = appendJournal({ notes: '', journal: [] }, diffProjects(a, b), 'Ana', T0);
    const second = appendJournal(first, diffProjects(b, c), 'Beto', T0 + 10 * MIN);
    expect(second.journal.map((e) => [e.text, e.by, e.at])).toEqual([
      ['El proyecto pasó a llamarse «Otro»', 'Beto', T0 + 10 * MIN],
      ['Criterio de «Viva»: Redonda y clara', 'Beto', T0 + 10 * MIN],
    ]);
    expect(second.journal[1].id).toBe(first.journal[0].id);
    expect(second.journal[1].key).toBe('labelDesc:l_a');
  });

  it('never merges lines without a key', () => {
    const names = ['A', 'B', 'C'].map((name) => project({ name }));
    expect(saves(names, [0, 1]).map((e) => e.text)).toEqual(['El proyecto pasó a llamarse «B»', 'El proyecto pasó a llamarse «C»']);
  });

  it.each([['Lote 1'], ['Lote «A»'], ['«B» de «C»'], ['a»: b']])('a merged counter line keeps the analysis name %s', (name) => {
    const step = (n: number) =>
      project({
        analyses: [analysis({ name, status: 'done', images: [image('i', Array.from({ length: n }, (_, i) => det(`d${i}`, { source: 'manual' })))] })],
      });
    const journal = saves([step(0), step(1), step(2), step(4)], [0, 5, 10]);
    expect(journal.map(line)).toEqual([[`Correcciones a mano en «${name}»: 0 → 4`, T0 + 10 * MIN, 0, 4]]);
  });

  it('rebuilds a counter from its text when the item carries no name', () => {
    const first = appendJournal({ notes: '', journal: [] }, [{ key: 'corrections:a', from: 1, to: 2, text: 'Correcciones a mano en «X «Y»»: 1 → 2' }], undefined, T0);
    const next = appendJournal(first, [{ key: 'corrections:a', from: 2, to: 5, text: 'Correcciones a mano en «X «Y»»: 2 → 5' }], undefined, T0 + MIN);
    expect(next.journal.map((e) => [e.text, e.by])).toEqual([['Correcciones a mano en «X «Y»»: 1 → 5', undefined]]);
  });

  it('returns the same context for no items and keeps the last 500 entries', () => {
    const ctx: ProjectContext = { notes: 'n', journal: Array.from({ length: 500 }, (_, i) => ({ id: `c_${i}`, at: T0, text: `l${i}` })) };
    expect(appendJournal(ctx, [], 'Ana', T0)).toBe(ctx);
    const next = appendJournal(ctx, [{ text: 'nueva' }], 'Ana', T0);
    expect(next.journal).toHaveLength(500);
    expect(next.journal[0].id).toBe('c_1');
    expect(next.journal.at(-1)).toEqual({ id: expect.stringMatching(/^c_[0-9a-f]{16}$/), at: T0, by: 'Ana', text: 'nueva' });
    expect(next.notes).toBe('n');
  });
});

describe('addJournalNote', () => {
  it('adds a trimmed hand note by the user; blank text adds nothing', () => {
    const ctx: ProjectContext = { notes: '', journal: [] };
    const next = addJournalNote(ctx, '  Cambiamos el lote de azul tripán \n', 'Ana', T0);
    expect(next.journal).toEqual([{ id: expect.stringMatching(/^c_/), at: T0, by: 'Ana', text: 'Cambiamos el lote de azul tripán', note: true }]);
    expect(addJournalNote(next, 'x', undefined, T0).journal[1]).not.toHaveProperty('by');
    expect(addJournalNote(ctx, '   ', 'Ana')).toBe(ctx);
  });
});
