import { describe, expect, it } from 'vitest';
import type { Analysis } from '../../project/types';
import { computeAnalysisStats } from '../../project/metrics';
import { testAnalysis } from '../testHost';
import { fixtureAnalysis, fixtureProject, fixtureStats } from './reportFixture';
import { dataValueCell, perImageRows, perLabelRows, readPromptSnapshot, roundCell, runConfigRows, traceRows } from './reportRows';

const local = { python: 'python3', model: 'cyto3', diameter: 0, useGpu: false };
const tiling = { mode: 'fixed' as const, tileSize: 768, overlap: 0.125 };

describe('runConfigRows', () => {
  it.each<[string, Partial<Analysis>, [string, string][]]>([
    ['no settings: the cloud mode only', {}, [['Modo de detección', 'IA en la nube']]],
    [
      'cloud with fixed tiles, display settings, temperature and a prompt',
      {
        mode: 'cloud',
        modelsUsed: ['gemini-2.5-flash', 'gemini-2.5-pro'],
        runConfig: { tiling, display: { channels: [], lut: null, invert: false, applyToAI: true }, temperature: 0.35 },
        promptSnapshot: JSON.stringify({ about: '', rules: 'Contar solo núcleos enteros' }),
      },
      [
        ['Modo de detección', 'IA en la nube'],
        ['Modelos que respondieron', 'gemini-2.5-flash, gemini-2.5-pro'],
        ['Mosaicos', 'Siempre, 768 px, superposición 13 %'],
        ['Ajustes de imagen enviados a la IA', 'Sí (brillo, contraste o canales aplicados)'],
        ['Temperatura', '0,35'],
        ['Prompt: de qué se trata', '-'],
        ['Prompt: lógica y reglas', 'Contar solo núcleos enteros'],
      ],
    ],
    [
      'hybrid with tiling off and a verified Cellpose of a set diameter',
      { mode: 'hybrid', runConfig: { tiling: { ...tiling, mode: 'off' }, local: { ...local, diameter: 17.5, verified: '3.1.0' } } },
      [
        ['Modo de detección', 'Híbrido: Cellpose detecta, la IA clasifica'],
        ['Mosaicos', 'No'],
        ['Ajustes de imagen enviados a la IA', 'No (imagen original)'],
        ['Cellpose', 'cyto3 (versión 3.1.0), diámetro 17,5'],
      ],
    ],
    [
      'local: no tiles, no image settings and no prompt',
      { mode: 'local', runConfig: { tiling, local }, promptSnapshot: JSON.stringify({ about: 'x', rules: 'y' }) },
      [
        ['Modo de detección', 'Local: solo Cellpose'],
        ['Cellpose', 'cyto3, diámetro automático'],
      ],
    ],
    ['a snapshot that is not a prompt object counts as none', { promptSnapshot: '["about"]' }, [['Modo de detección', 'IA en la nube']]],
  ])('%s', (_name, extra, expected) => {
    expect(runConfigRows(testAnalysis([], extra))).toEqual(expected);
  });

  it('reads prompt snapshots defensively', () => {
    expect(readPromptSnapshot('{not json')).toBeNull();
    expect(readPromptSnapshot('{"about": 3}')).toBeNull();
    expect(readPromptSnapshot('{"rules": "r"}')).toEqual({ about: '', rules: 'r' });
  });
});

describe('traceRows', () => {
  const rows = (analysis: Analysis, prices = {}) => {
    const project = fixtureProject(analysis);
    return Object.fromEntries(traceRows(project, fixtureStats(project), { prices, now: 0 }));
  };

  it('prices the run at its own price, else at the current one with the user prices, else says it is unknown', () => {
    expect(rows(fixtureAnalysis())['Costo estimado (USD)']).toBe(0.056);
    const current = fixtureAnalysis({ price: undefined, model: 'modelo-propio' });
    expect(rows(current, { 'modelo-propio': { input: 1, output: 10 } })['Costo estimado (USD)']).toBe(0.2);
    expect(rows(current)['Costo estimado (USD)']).toBe('Precio desconocido');
  });

  it('writes "-" for missing texts and 0 for a missing usage', () => {
    const bare = rows(fixtureAnalysis({ provider: undefined, model: undefined, promptVersionName: undefined, exampleCount: undefined, usage: undefined, startedAt: undefined, durationMs: undefined, costCapUsd: undefined, price: undefined }));
    expect(bare).toMatchObject({
      Proveedor: '-',
      Modelo: '-',
      'Versión del prompt': '-',
      'Ejemplos de entrenamiento': '-',
      Fecha: '-',
      Duración: '-',
      'Llamadas al modelo': 0,
      'Tokens de entrada': 0,
      'Tokens de salida': 0,
      'Costo estimado (USD)': 'Precio desconocido',
    });
    expect(bare).not.toHaveProperty(['Tope de gasto (USD)']);
  });
});

describe('per-label and per-image rows', () => {
  it('gives empty cells for what cannot be computed and 0 % of an empty total', () => {
    const analysis = testAnalysis([]);
    const project = fixtureProject(analysis);
    const stats = computeAnalysisStats(analysis, project.labels);
    expect(perLabelRows(stats).at(-1)).toEqual(['Total', 0, 0, null, null, null]);
    expect(perImageRows(stats, project).slice(1)).toEqual([
      ['Total', 0, 0, 0, 0],
      ['Promedio', null, null, null, null],
      ['Desvío', null, null, null, null],
    ]);
  });

  it.each<[string, number | string | null]>([
    ['0', 0],
    [' 5 ', 5],
    ['-3', -3],
    ['-0', 0],
    ['0,5', 0.5],
    ['0.125', 0.125],
    ['2,25', 2.25],
    ['10.5000', 10.5],
    ['123456789012345', 123456789012345],
    ['', null],
    ['  ', null],
    // Not plainly one number: kept as the text it is.
    ['007', '007'],
    ['1.000', '1.000'],
    ['2,500', '2,500'],
    ['1.234,5', '1.234,5'],
    ['+5', '+5'],
    ['1e3', '1e3'],
    ['24 h', '24 h'],
    ['.5', '.5'],
    ['5.', '5.'],
    ['1234567890123456', '1234567890123456'],
    ['Infinity', 'Infinity'],
    ['=1+1', '=1+1'],
  ])('a data value %j is the cell %j', (value, cell) => {
    expect(dataValueCell(value)).toBe(cell);
  });

  it('writes data values as text unless told how to read them', () => {
    const project = fixtureProject();
    const stats = fixtureStats(project);
    expect(perImageRows(stats, project)[1].slice(0, 4)).toEqual(['=pozo A1.tif', 'A1', 'Control', '1']);
  });

  it('rounds halves upward without float noise', () => {
    expect([roundCell(1.005, 2), roundCell(0.15, 1), roundCell(-2.5, 0), roundCell(2.5, 0), roundCell(Infinity, 1)]).toEqual([1.01, 0.2, -2, 3, null]);
  });
});
