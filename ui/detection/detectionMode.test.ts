import { describe, expect, it } from 'vitest';
import { newProject } from '../project/model';
import type { Analysis, AnalysisImage, Project, TrainingImage } from '../project/types';
import {
  effectiveLocalLabelId,
  isLocalModelVerified,
  largestImage,
  largestImageLine,
  overlapPercent,
  withTiling,
} from './detectionMode';

const label = (id: string) => ({ id, name: id, description: '', color: '#4d8df5' });
const training = (id: string, width: number, height: number): TrainingImage => ({ id, name: id, width, height, addedAt: 0, marks: [] });
const image = (id: string, width: number, height: number): AnalysisImage => ({ id, name: id, width, height, status: 'pending', detections: [] });
const analysis = (id: string, images: AnalysisImage[]): Analysis => ({ id, name: id, createdAt: 0, status: 'draft', images });

function project(patch: Partial<Project> = {}): Project {
  return { ...newProject({ name: 'P', description: '', provider: 'gemini', model: 'gemini-3.8-flash' }), ...patch };
}

describe('isLocalModelVerified', () => {
  it.each([
    [undefined, false],
    ['', false],
    ['   ', false],
    [false, false],
    [null, false],
    ['3.1.1', true],
    ['instalado', true],
    [true, true],
  ])('verified %o → %s', (verified, expected) => {
    expect(isLocalModelVerified({ verified })).toBe(expected);
  });
});

describe('effectiveLocalLabelId', () => {
  it('keeps an existing label, falls back to the first for a deleted one, and has none without labels', () => {
    expect(effectiveLocalLabelId(project({ labels: [label('l1'), label('l2')], localLabelId: 'l2' }))).toBe('l2');
    expect(effectiveLocalLabelId(project({ labels: [label('l1'), label('l2')], localLabelId: 'gone' }))).toBe('l1');
    expect(effectiveLocalLabelId(project({ labels: [label('l1')] }))).toBe('l1');
    expect(effectiveLocalLabelId(project({ localLabelId: 'gone' }))).toBeUndefined();
  });
});

describe('tiling edits', () => {
  it('writes the whole record from the defaults when none is stored', () => {
    expect(withTiling(project(), { tileSize: 1024 })).toEqual({ mode: 'auto', tileSize: 1024, overlap: 0.15 });
    expect(withTiling(project({ tiling: { mode: 'fixed', tileSize: 768, overlap: 0.2 } }), { overlap: 0.3 })).toEqual({
      mode: 'fixed',
      tileSize: 768,
      overlap: 0.3,
    });
  });

  it('shows a stored overlap as a rounded percentage', () => {
    expect(overlapPercent(0.155)).toBe(16);
    expect(overlapPercent(0.15)).toBe(15);
    expect(overlapPercent(0.3)).toBe(30);
  });
});

describe('largest image', () => {
  it('looks at training images first, then analyses in order, and keeps the first on a tie', () => {
    const p = project({
      trainingImages: [training('t1', 100, 200)],
      analyses: [analysis('a1', [image('i1', 200, 100), image('i2', 300, 300)]), analysis('a2', [image('i3', 900, 100)])],
    });
    expect(largestImage(p)).toEqual({ width: 300, height: 300 });
    const tie = project({ trainingImages: [training('t1', 100, 200)], analyses: [analysis('a1', [image('i1', 200, 100)])] });
    expect(largestImage(tie)).toEqual({ width: 100, height: 200 });
  });

  it.each([
    // The 1.5 × rule of automatic tiling: 2304 px goes whole, 2305 px is cut.
    [2304, 1000, { mode: 'auto', tileSize: 1536, overlap: 0.15 }, 'La imagen más grande (2.304×1.000) se manda completa, en 1 llamada.', false],
    [2305, 1000, { mode: 'auto', tileSize: 1536, overlap: 0.15 }, 'La imagen más grande (2.305×1.000) se analiza en 2 mosaicos (2 llamadas).', true],
    [4000, 3000, { mode: 'off', tileSize: 1536, overlap: 0.15 }, 'La imagen más grande (4.000×3.000) se manda completa, en 1 llamada.', false],
    [1600, 1000, { mode: 'fixed', tileSize: 1536, overlap: 0.15 }, 'La imagen más grande (1.600×1.000) se analiza en 2 mosaicos (2 llamadas).', true],
  ] as const)('%i×%i under %o', (w, h, tiling, text, tiled) => {
    const p = project({ analyses: [analysis('a1', [image('i', w, h)])] });
    expect(largestImageLine(p, tiling)).toEqual({ text, tiled });
  });

  it('says so when the project has no image', () => {
    expect(largestImageLine(project(), { mode: 'auto', tileSize: 1536, overlap: 0.15 })).toEqual({
      text: 'Todavía no hay imágenes en el proyecto.',
      tiled: false,
    });
  });
});
