import { describe, expect, it } from 'vitest';
import { defaultSettings } from '../project/settings';
import { newProject } from '../project/model';
import type { Analysis, AnalysisImage, Label, Project } from '../project/types';
import { CostEstimator, costFromUsage } from '../project/prices';
import { analyzeSetup, capToStore, proposedCapText, readCapField, readNewCap, readUsdText, spentCost, type AnalyzeInput } from './analyzeSetup';

const label = (id: string, name: string): Label => ({ id, name, description: '', color: '#4d8df5' });
const pending = (id: string, width = 1000, height = 800): AnalysisImage => ({ id, name: `${id}.png`, width, height, status: 'pending', detections: [] });

function project(patch: Partial<Project> = {}): Project {
  return {
    ...newProject({ name: 'P', description: '', provider: 'gemini', model: 'gemini-3.8-flash' }),
    labels: [label('l1', 'Núcleo')],
    prompt: { about: 'Células HeLa', rules: 'Contar núcleos', versions: [{ id: 'v1', name: 'v1', createdAt: 0, about: '', rules: '' }], baseVersionId: 'v1' },
    trainingImages: [
      { id: 't1', name: 't1', width: 100, height: 100, addedAt: 0, marks: Array.from({ length: 5 }, (_, i) => ({ id: `m${i}`, shape: 'ellipse', labelId: 'l1', x: 0, y: 0, w: 0.1, h: 0.1 })) },
    ],
    ...patch,
  };
}
const draft = (images: AnalysisImage[], patch: Partial<Analysis> = {}): Analysis => ({ id: 'a1', name: 'A', createdAt: 0, status: 'draft', images, ...patch });

function setup(p: Project, a: Analysis, patch: Partial<AnalyzeInput> = {}) {
  return analyzeSetup({
    project: p,
    analysis: a,
    prices: {},
    localModel: defaultSettings().localModel,
    keyStatus: 'valid',
    online: true,
    desktop: true,
    capText: '',
    ...patch,
  });
}

describe('money typed by the user', () => {
  it.each([
    ['0,50', 0.5],
    [' 1,5 ', 1.5],
    ['2.25', 2.25],
    ['.5', 0.5],
    ['3,', 3],
    ['abc', undefined],
    ['-1', undefined],
    ['1e3', undefined],
    ['0x10', undefined],
    ['1,2,3', undefined],
    ['', undefined],
  ])('%j → %s', (text, value) => {
    expect(readUsdText(text)).toBe(value);
  });

  it.each([
    ['', { kind: 'none' }],
    ['   ', { kind: 'none' }],
    ['0,50', { kind: 'valid', value: 0.5 }],
    ['0', { kind: 'invalid' }],
    ['-1', { kind: 'invalid' }],
    ['abc', { kind: 'invalid' }],
  ])('cap field %j', (text, field) => {
    expect(readCapField(text)).toEqual(field);
  });

  it('stores the valid cap, and none for an empty or invalid field (removing an earlier one)', () => {
    expect(capToStore({}, { kind: 'valid', value: 0.5 })).toEqual({ value: 0.5, changed: true });
    expect(capToStore({ costCapUsd: 0.5 }, { kind: 'valid', value: 0.5 })).toEqual({ value: 0.5, changed: false });
    expect(capToStore({ costCapUsd: 2 }, { kind: 'none' })).toEqual({ value: undefined, changed: true });
    expect(capToStore({ costCapUsd: 2 }, { kind: 'invalid' })).toEqual({ value: undefined, changed: true });
    expect(capToStore({}, { kind: 'none' })).toEqual({ value: undefined, changed: false });
  });
});

describe('raising the cap', () => {
  it.each([
    [0.75, 0.8, '1.5'], // 2 × 0.75 = 1.5 ≥ 1.5 × 0.8 = 1.2
    [undefined, 3.333, '5'], // 4.9995 rounded up to 5.00
    [undefined, 0, '1'],
    [undefined, undefined, '1'],
    [0.3, 0.2, '1'],
    [1.005, 0, '2.01'], // 2.01 exactly, not 2.02 from float noise
    [undefined, 0.8, '1.2'], // 1.2000000000000002 is 1.20, not 1.21
    [undefined, 2.001, '3.01'], // 3.0015 rounded up
  ])('cap %s, spent %s proposes %s', (cap, spent, text) => {
    expect(proposedCapText(cap, spent)).toBe(text);
  });

  it.each([
    ['1,5', 0.8, false, { valid: true, value: 1.5 }],
    ['0,8', 0.8, false, { valid: false, value: undefined }], // equal to the spent amount
    ['0,3', 0.1 + 0.2, false, { valid: false, value: undefined }], // equal but for float noise
    ['0,31', 0.1 + 0.2, false, { valid: true, value: 0.31 }],
    ['abc', 0, false, { valid: false, value: undefined }],
    ['0', 0, false, { valid: false, value: undefined }],
    ['', 5, true, { valid: true, value: undefined }],
    ['abc', 5, true, { valid: true, value: undefined }],
  ])('new cap %j over spent %s (remove %s)', (text, spent, remove, result) => {
    expect(readNewCap(text, spent, remove)).toEqual(result);
  });
});

describe('spentCost', () => {
  const usage = { calls: 2, inputTokens: 1_000_000, outputTokens: 100_000 };
  it('prices the usage at the frozen price, else the model with the user prices, and is 0 in local mode', () => {
    expect(spentCost(draft([], { usage, model: 'gpt-5' }), 'x', {})).toBeCloseTo(2.25, 12);
    expect(spentCost(draft([], { usage, price: { input: 1, output: 0 } }), 'gpt-5', {})).toBeCloseTo(1, 12);
    expect(spentCost(draft([], { usage }), 'mio', { mio: { input: 2, output: 10 } })).toBeCloseTo(3, 12);
    expect(spentCost(draft([], { usage, model: 'desconocido' }), 'gpt-5', {})).toBe(0);
    expect(spentCost(draft([], { usage, model: 'gpt-5', mode: 'local' }), 'gpt-5', {})).toBe(0);
  });
});

describe('analyzeSetup', () => {
  it('counts pending images, calls, tiles and money with the user price', () => {
    const images = [pending('i1'), pending('i2', 4000, 3000), { ...pending('i3'), status: 'done' as const }];
    const p = project();
    const s = setup(p, draft(images), { prices: { 'gemini-3.8-flash': { input: 10, output: 20 } } });
    expect(s.title).toBe('Analizar 2 imágenes');
    expect(s.pending.map((i) => i.id)).toEqual(['i1', 'i2']);
    const estimate = CostEstimator(p, [images[0], images[1]]);
    expect(s.estimate).toEqual(estimate);
    expect(s.price).toEqual({ input: 10, output: 20 });
    expect(s.estimatedCost).toBe(costFromUsage(estimate, { input: 10, output: 20 }));
    expect(s.big).toBe(1);
    expect(s.tiles).toBe(1 + 9);
    expect(s.tilingBanner).toBe('1 imagen grande se corta en mosaicos: 10 mosaicos en total para 2 imágenes. Se configura en Prompt → Modo de detección.');
    expect(s.note).toMatchObject({ priceKnown: true });
    const note = (s.note as { text: string }).text;
    expect(note).toMatch(/^Estimación aproximada con US\$\s10,00 \/ US\$\s20,00 por millón de tokens \(entrada \/ salida\), ≈ [\d.]+ tokens en total y ≈ 150 células por imagen \(valor por defecto: todavía no hay análisis terminados\)\. El consumo real queda registrado en los resultados\.$/);
    expect(s.rows).toEqual([
      { label: 'Modo', value: 'IA en la nube' },
      { label: 'Proveedor', value: 'Google Gemini · Gemini 3.8 Flash' },
      { label: 'Prompt', value: 'Versión «v1»' },
      { label: 'Ejemplos', value: '5 ejemplos en 1 etiqueta' },
    ]);
    expect(s.blocking).toEqual([]);
    expect(s.warnings).toEqual([]);
    expect(s.info).toBe('Las imágenes se envían a Google Gemini para el análisis. Podés pausar y retomar en cualquier momento.');
    expect(s.canAnalyze).toBe(true);
  });

  it('says the average comes from earlier analyses once one has finished', () => {
    const done: AnalysisImage = { ...pending('d'), status: 'done', detections: [{ id: 'x', shape: 'rect', x: 0, y: 0, w: 0.1, h: 0.1, labelId: 'l1', source: 'ai' }] };
    const p = project({ analyses: [draft([done], { id: 'old', status: 'done' })] });
    const s = setup(p, draft([pending('i')]));
    expect((s.note as { text: string }).text).toContain('≈ 1 célula por imagen (promedio de análisis anteriores)');
  });

  it('without a price: no cost, the unknown-price note, and a cap warning', () => {
    const p = project({ model: 'gemini-desconocido' });
    const s = setup(p, draft([pending('i')]), { capText: '2' });
    expect(s.estimatedCost).toBeUndefined();
    expect(s.note).toEqual({ priceKnown: false, model: 'gemini-desconocido' });
    expect(s.warnings).toEqual([
      'No se conoce el precio de gemini-desconocido: el tope de gasto no se puede aplicar y el análisis no se va a pausar. Cargá el precio en Configuración.',
    ]);
    expect(s.canAnalyze).toBe(true);
  });

  it('blocks in order: connection, key, local model outside the desktop, labels', () => {
    const p = project({ labels: [], detectionMode: 'hybrid' });
    const s = setup(p, draft([pending('i')]), { online: false, keyStatus: 'missing', desktop: false });
    expect(s.blocking).toEqual([
      'No hay conexión a internet.',
      'Falta la API key de Google Gemini.',
      'El modelo local (Cellpose) solo funciona en la app de escritorio.',
      'No hay etiquetas: creálas en Entrenamiento.',
    ]);
    expect(s.offerKeySetup).toBe(true);
    expect(s.canAnalyze).toBe(false);
    expect(setup(project(), draft([pending('i')]), { keyStatus: 'invalid' }).blocking).toEqual(['La API key de Google Gemini no es válida.']);
  });

  it('local mode: no cost, no key or connection block, no price warning about the cap', () => {
    const p = project({ detectionMode: 'local', model: 'desconocido' });
    const s = setup(p, draft([pending('i', 5000, 5000)]), { online: false, keyStatus: 'missing', capText: '1', localModel: { ...defaultSettings().localModel, verified: '3.1' } });
    expect(s.estimatedCost).toBe(0);
    expect(s.estimate).toEqual({ calls: 0, inputTokens: 0, outputTokens: 0 });
    expect(s.blocking).toEqual([]);
    expect(s.warnings).toEqual([]);
    expect(s.offerKeySetup).toBe(false);
    expect(s.tilingBanner).toBeNull();
    expect(s.rows[0]).toEqual({ label: 'Modo', value: 'Local · sin costo, no se envían imágenes' });
    expect(s.info).toBe('Las imágenes se procesan en este equipo con Cellpose. Podés pausar y retomar en cualquier momento.');
  });

  it('warns in order: unchecked Cellpose, few examples, incomplete and unsaved prompt, estimate over the cap', () => {
    const p = project({
      detectionMode: 'hybrid',
      labels: [label('l1', 'Núcleo'), label('l2', 'Mitosis'), label('l3', 'Apoptosis')],
      prompt: { about: 'Algo', rules: '  ', versions: [] },
    });
    const s = setup(p, draft([pending('i')]), { capText: '0,0001' });
    expect(s.rows[0].value).toBe('Híbrido · Cellpose ubica, la IA clasifica');
    expect(s.rows[2].value).toBe('Sin versión guardada');
    expect(s.warnings[0]).toBe('Cellpose no está verificado en este equipo: probalo en Configuración → Modelo local.');
    expect(s.warnings[1]).toBe('Pocos ejemplos en «Mitosis», «Apoptosis» (recomendado: 5 o más).');
    expect(s.warnings[2]).toBe('El prompt está incompleto («De qué se trata» o «Lógica y reglas» vacío).');
    expect(s.warnings[3]).toBe('El prompt no está guardado como versión: el análisis quedará registrado como «Sin versión guardada».');
    expect(s.warnings[4]).toMatch(/^La estimación \(US\$\s[\d,]+\) supera el tope de US\$\s0,0001: el análisis se va a pausar antes de terminar\.$/);
    expect(s.warnings).toHaveLength(5);
    // A version text from the local model's check clears the first warning.
    const checked = setup(p, draft([pending('i')]), { localModel: { ...defaultSettings().localModel, verified: '3.1.1' } });
    expect(checked.warnings[0]).toMatch(/^Pocos ejemplos/);
  });

  it('without any mark warns that only the prompt text is used', () => {
    const s = setup(project({ trainingImages: [] }), draft([pending('i')]));
    expect(s.warnings).toEqual(['No hay ejemplos marcados: la IA solo va a usar el texto del prompt.']);
  });

  it('compares spent plus estimate with the cap in whole cents, as both are shown', () => {
    // 1 million input tokens at US$ 1 and nothing else: exactly US$ 1 spent.
    const a = draft([pending('i')], { usage: { calls: 1, inputTokens: 1_000_000, outputTokens: 0 }, price: { input: 1, output: 0 }, model: 'gemini-3.8-flash' });
    const p = project();
    const cost = setup(p, a, { prices: { 'gemini-3.8-flash': { input: 0, output: 0 } } });
    expect(cost.spent).toBe(1);
    expect(cost.estimatedCost).toBe(0);
    // US$ 1.00 against a cap of 1.004: the same whole cents, no warning.
    expect(setup(p, a, { prices: { 'gemini-3.8-flash': { input: 0, output: 0 } }, capText: '1,004' }).warnings).toEqual([]);
    expect(setup(p, a, { prices: { 'gemini-3.8-flash': { input: 0, output: 0 } }, capText: '0,99' }).warnings).toEqual([
      'La estimación (US$\u00a01,00) supera el tope de US$\u00a00,99: el análisis se va a pausar antes de terminar.',
    ]);
  });

  it('no pending image or an invalid cap keeps "Analizar" off', () => {
    const none = setup(project(), draft([{ ...pending('i'), status: 'done' }]));
    expect(none.title).toBe('Analizar 0 imágenes');
    expect(none.canAnalyze).toBe(false);
    expect(setup(project(), draft([pending('i')]), { capText: 'abc' }).canAnalyze).toBe(false);
    expect(setup(project(), draft([pending('i')]), { capText: '1' }).title).toBe('Analizar 1 imagen');
  });
});
