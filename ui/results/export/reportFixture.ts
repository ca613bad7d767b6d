// A small analysis with everything a report can show, for the export tests:
// wells and data fields, one calibrated image, an AI correction, a manual
// detection, an error image, audit entries, a lock, a complete reference
// count, usage with a price, and a label name beyond Latin-1.

import type { Analysis, AnalysisImage, Detection, Label, Project } from '../../project/types';
import { computeAnalysisStats, type AnalysisStats } from '../../project/metrics';
import { testAnalysis, testImage, testProject } from '../testHost';

export const VIVA: Label = { id: 'l_v', name: 'Viva', description: '', color: '#22c55e' };
export const MUERTA: Label = { id: 'l_m', name: 'Muerta', description: '', color: '#ef4444' };
export const BETA: Label = { id: 'l_b', name: 'Célula “β” – grande', description: '', color: '#3b82f6' };

let next = 0;
export function fixtureDetection(labelId: string, extra: Partial<Detection> = {}): Detection {
  next += 1;
  return { id: `d_${next}`, shape: 'ellipse', x: 0.1, y: 0.2, w: 0.2, h: 0.1, labelId, source: 'ai', confidence: 0.9, ...extra };
}

const many = (labelId: string, n: number, extra: Partial<Detection> = {}) => Array.from({ length: n }, () => fixtureDetection(labelId, extra));

export function fixtureImages(): AnalysisImage[] {
  return [
    testImage('img_1', {
      name: '=pozo A1.tif',
      width: 1000,
      height: 500,
      pixelSizeUm: 0.5,
      well: 'A1',
      meta: { Condición: 'Control', Réplica: '1' },
      detections: [
        ...many('l_v', 4),
        fixtureDetection('l_m', { aiLabelId: 'l_v', confidence: 0.4567 }),
        fixtureDetection('l_b', { source: 'manual', shape: 'rect', confidence: undefined }),
        fixtureDetection('l_v', { deleted: true }),
      ],
      reference: {
        complete: true,
        by: 'ana@lab',
        at: 1_700_000_000_000,
        marks: [
          { id: 'ref_1', shape: 'ellipse', x: 0.1, y: 0.2, w: 0.2, h: 0.1, labelId: 'l_v' },
          { id: 'ref_2', shape: 'ellipse', x: 0.6, y: 0.6, w: 0.1, h: 0.1, labelId: 'l_m' },
        ],
      },
    }),
    testImage('img_2', { name: 'b;"2".tif', meta: { Condición: 'Control', Réplica: '2' }, detections: many('l_v', 3) }),
    testImage('img_3', { name: 'c.tif', meta: { Condición: 'Tratado', Réplica: '1' }, detections: [...many('l_v', 1), ...many('l_m', 5)] }),
    testImage('img_4', { name: 'd.tif', meta: { Condición: 'Tratado', Réplica: '2' }, detections: [...many('l_v', 2), ...many('l_m', 4)] }),
    testImage('img_5', { name: 'roto.tif', status: 'error', error: 'Se agotó el tiempo de espera' }),
  ];
}

export function fixtureAnalysis(extra: Partial<Analysis> = {}): Analysis {
  return testAnalysis(fixtureImages(), {
    name: 'Día 1?',
    provider: 'gemini',
    model: 'gemini-2.5-flash',
    promptVersionName: 'v2',
    exampleCount: 12,
    mode: 'cloud',
    price: { input: 0.3, output: 2.5 },
    startedAt: 1_700_000_000_000,
    finishedAt: 1_700_000_125_000,
    durationMs: 125_000,
    usage: { calls: 5, inputTokens: 120_000, outputTokens: 8_000 },
    runConfig: { tiling: { mode: 'auto', tileSize: 1024, overlap: 0.1 }, temperature: 0.2 },
    modelsUsed: ['gemini-2.5-flash'],
    promptSnapshot: JSON.stringify({ about: 'Células HeLa teñidas con azul tripán', rules: '' }),
    costCapUsd: 2.5,
    audit: [
      { action: 'relabel', imageId: 'img_1', detectionId: 'd_5', from: 'Viva', to: 'Muerta', at: 1_700_000_200_000, user: 'ana@lab' },
      { action: 'add', imageId: 'img_gone', detectionId: 'd_x', at: 1_700_000_100_000, user: 'ana@lab' },
      { action: 'rename', at: 1_700_000_300_000, user: 'beto@lab' },
    ],
    locked: { at: 1_700_000_400_000, by: 'ana@lab' },
    ...extra,
  });
}

export function fixtureProject(analysis: Analysis = fixtureAnalysis(), extra: Partial<Project> = {}): Project {
  return testProject([analysis], { name: 'Línea: A/B', labels: [VIVA, MUERTA, BETA], ...extra });
}

export function fixtureStats(project: Project): AnalysisStats {
  return computeAnalysisStats(project.analyses[0], project.labels);
}
