import { beforeEach, describe, expect, it, vi } from 'vitest';
import { LocalModelError, ProviderError, TruncatedReplyError } from '../providers/errors';
import { SETTINGS_KEY } from '../project/settings';
import type { AnalysisImage, Label, Project, TilingSettings } from '../project/types';
import {
  addUsage,
  aiImageSize,
  buildRunContext,
  detectImage,
  fragmentIssue,
  imageSize,
  localModeNeedsLabelText,
  tilesForImage,
  truncatedReplyText,
  type RunContext,
} from './detectImage';
import { UNKNOWN_SCALE_TEXT } from './replyParsing';
import { addFakeImage, canvases, decodes, encodedInfo, fakeRequestImagePool, resetFakes } from './testImages';
import { setRequestImagePool } from './requestImages';
import { CALL_USAGE, scriptedModel, settle, type ScriptedCall, type ScriptedModel } from './scriptedModel';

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
const LOCAL = { python: 'python3', model: 'cyto3', diameter: 0, useGpu: false };

beforeEach(() => {
  setRequestImagePool(fakeRequestImagePool());
  resetFakes();
  localStorage.clear();
  h.model = scriptedModel();
  h.segment.mockReset();
  h.readImage.mockReset();
  h.readImage.mockResolvedValue(new Blob([new Uint8Array([1, 2, 3])]));
});

function analysisImage(id: string, width: number, height: number): AnalysisImage {
  return { id, name: `${id}.png`, width, height, status: 'pending', detections: [] };
}

function project(images: AnalysisImage[], overrides: Partial<Project> = {}): Project {
  for (const image of images) addFakeImage('p_1', image.id, image.width, image.height);
  return {
    id: 'p_1',
    name: 'P',
    description: '',
    provider: 'openai',
    model: 'gpt-5',
    createdAt: 0,
    updatedAt: 0,
    labels: LABELS,
    trainingImages: [],
    prompt: { about: 'Sobre', rules: 'Reglas', versions: [] },
    analyses: [{ id: 'a_1', name: 'A', createdAt: 0, status: 'draft', images }],
    schemaVersion: 1,
    ...overrides,
  };
}

async function context(p: Project, tiling?: TilingSettings): Promise<RunContext> {
  return buildRunContext(tiling ? { ...p, tiling } : p, undefined, undefined, undefined, { local: LOCAL, projectsDir: '/proyectos' });
}

/** One detection reply, boxes as [ymin, xmin, ymax, xmax]. */
function reply(...entries: [string, number[], number?][]): string {
  return JSON.stringify({ detections: entries.map(([label, box_2d, confidence]) => ({ label, box_2d, confidence })) });
}

function tileNumber(call: ScriptedCall): number {
  const m = /mosaico (\d+) de/.exec(call.text);
  return m ? Number(m[1]) : 0;
}

describe('sizes and plans', () => {
  it.each([
    [3000, 2000, 1536, 1024],
    [800, 600, 800, 600],
    [1, 5000, 1, 1536],
  ])('aiImageSize(%i, %i) = %i x %i', (w, hgt, sw, sh) => {
    expect(aiImageSize(w, hgt)).toEqual({ width: sw, height: sh });
  });

  it('finds a training image first, then the first analysis image with the id', () => {
    const p = project([analysisImage('img_1', 10, 20)]);
    p.analyses.push({ id: 'a_2', name: 'B', createdAt: 0, status: 'draft', images: [analysisImage('img_1', 30, 40)] });
    expect(imageSize(p, 'img_1')).toEqual({ width: 10, height: 20 });
    p.trainingImages.push({ id: 'img_1', name: 't', width: 50, height: 60, addedAt: 0, marks: [] });
    expect(imageSize(p, 'img_1')).toEqual({ width: 50, height: 60 });
    expect(imageSize(p, 'img_x')).toBeUndefined();
  });

  it('sends an image whole in local mode, else as the tiling plans it', () => {
    const tiling: TilingSettings = { mode: 'fixed', tileSize: 1024, overlap: 0.15 };
    expect(tilesForImage({ detectionMode: 'local', tiling }, { width: 2048, height: 2048 })).toHaveLength(1);
    expect(tilesForImage({ detectionMode: 'cloud', tiling }, { width: 2048, height: 2048 })).toHaveLength(9);
    expect(tilesForImage({}, { width: 2400, height: 1000 })).toHaveLength(2);
  });

  it('adds usage into its target', () => {
    const target = { calls: 1, inputTokens: 2, outputTokens: 3 };
    addUsage(target, { calls: 1, inputTokens: 10, outputTokens: 20 });
    expect(target).toEqual({ calls: 2, inputTokens: 12, outputTokens: 23 });
  });
});

describe('run context', () => {
  it('takes texts, mode and tiling from the project, crops once, settings from the user', async () => {
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ projectsDir: '/datos', localModel: { ...LOCAL, model: 'nuclei' } }));
    const p = project([], {
      trainingImages: [{ id: 'img_t', name: 't', width: 100, height: 100, addedAt: 0, marks: [{ id: 'm_1', labelId: 'l_b', shape: 'ellipse', x: 0.1, y: 0.1, w: 0.1, h: 0.1 }] }],
    });
    addFakeImage('p_1', 'img_t', 100, 100);
    const ctx = await buildRunContext(p);
    expect(ctx).toMatchObject({ provider: 'openai', model: 'gpt-5', about: 'Sobre', rules: 'Reglas', mode: 'cloud', projectsDir: '/datos', localLabelId: 'l_a' });
    expect(ctx.local.model).toBe('nuclei');
    expect(ctx.tiling).toEqual({ mode: 'auto', tileSize: 1536, overlap: 0.15 });
    expect(ctx.crops.map((c) => c.crops.length)).toEqual([0, 1]);
    expect(canvases).toHaveLength(1);
  });

  it('makes no crops in local mode and uses the first label when the local label is gone', async () => {
    const p = project([], { localLabelId: 'l_deleted', detectionMode: 'local' });
    const ctx = await buildRunContext(p, 'a', 'r', undefined, { local: LOCAL, projectsDir: '' });
    expect(ctx.localLabelId).toBe('l_a');
    expect(ctx.crops).toEqual([]);
    expect((await buildRunContext({ ...p, localLabelId: 'l_b' }, 'a', 'r', 'local', { local: LOCAL, projectsDir: '' })).localLabelId).toBe('l_b');
  });

  it('refuses local mode without labels', async () => {
    const failure = await buildRunContext(project([], { labels: [] }), '', '', 'local', { local: LOCAL, projectsDir: '' }).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(LocalModelError);
    expect((failure as Error).message).toBe(localModeNeedsLabelText);
  });
});

describe('cloud detection of a whole image', () => {
  it('reads a pixel-scale reply against the size the image was sent at', async () => {
    h.model.respond(() => reply(['Linfocito', [450, 600, 900, 1200], 0.7]));
    const onUsage = vi.fn();
    const ctx = { ...(await context(project([analysisImage('img_1', 1200, 900)]))), onUsage };
    const result = await detectImage(ctx, 'img_1');
    expect(h.model.calls).toHaveLength(1);
    expect(result.tiles).toBe(1);
    expect(result.usage).toEqual(CALL_USAGE);
    expect(onUsage).toHaveBeenCalledWith(CALL_USAGE, { model: 'gpt-5' });
    expect(result.issues).toEqual([]);
    expect(result.detections).toHaveLength(1);
    expect(result.detections[0]).toMatchObject({ labelId: 'l_a', x: 0.5, y: 0.5, w: 0.5, h: 0.5, confidence: 0.7 });
    expect(h.model.calls[0]).toMatchObject({ provider: 'openai', model: 'gpt-5' });
  });

  it('sends a large untiled image at 1536 x 1024 and reads pixels against that', async () => {
    h.model.respond(() => reply(['Neutrófilo', [512, 768, 1024, 1536]]));
    const ctx = await context(project([analysisImage('img_1', 3000, 2000)]), { mode: 'off', tileSize: 1536, overlap: 0.15 });
    const result = await detectImage(ctx, 'img_1');
    const image = h.model.calls[0].parts[h.model.calls[0].parts.length - 1];
    expect(image.kind === 'image' && encodedInfo(image.base64)).toMatchObject({ w: 1536, h: 1024 });
    expect(result.detections[0]).toMatchObject({ labelId: 'l_b', x: 0.5, y: 0.5, w: 0.5, h: 0.5 });
  });

  it('sends an unknown image whole without a size, so pixel replies raise the scale issue', async () => {
    addFakeImage('p_1', 'img_lost', 3000, 3000);
    h.model.respond(() => reply(['Linfocito', [100, 100, 1500, 1500]]));
    const result = await detectImage(await context(project([])), 'img_lost');
    expect(result.tiles).toBe(1);
    expect(result.issues).toEqual([UNKNOWN_SCALE_TEXT]);
  });

  it('words a reply cut for length as BAD_RESPONSE and passes other errors unchanged', async () => {
    const ctx = await context(project([analysisImage('img_1', 800, 600)]));
    h.model.respond(() => new TruncatedReplyError());
    const cut = await detectImage(ctx, 'img_1').catch((e: unknown) => e);
    expect(cut).toBeInstanceOf(ProviderError);
    expect(cut).toMatchObject({ code: 'BAD_RESPONSE', message: truncatedReplyText });
    const limited = new ProviderError('RATE_LIMIT', 'Demasiadas peticiones');
    h.model.respond(() => limited);
    await expect(detectImage(ctx, 'img_1')).rejects.toBe(limited);
    h.model.respond(() => 'no es JSON');
    await expect(detectImage(ctx, 'img_1')).rejects.toMatchObject({ code: 'BAD_RESPONSE' });
  });

  it('fails when the image cannot be read, before any call', async () => {
    const p = project([analysisImage('img_1', 800, 600)]);
    const ctx = await context(p);
    resetFakes();
    await expect(detectImage(ctx, 'img_1')).rejects.toThrow('No se encontró la imagen');
    expect(h.model.calls).toHaveLength(0);
  });
});

describe('cloud detection through tile workers', () => {
  const FIXED: TilingSettings = { mode: 'fixed', tileSize: 1024, overlap: 0.15 };

  it('sends 9 tiles through two workers and merges them', async () => {
    const ctx = await context(project([analysisImage('img_1', 2048, 2048)]), FIXED);
    const run = detectImage(ctx, 'img_1');
    for (let answered = 0; answered < 9; answered++) {
      await h.model.waitForCalls(Math.min(9, answered + 2));
      await settle();
      expect(h.model.inFlight()).toBeLessThanOrEqual(2);
      // Answer the newest call first: finish order differs from tile order.
      const open = h.model.calls.filter((c) => !c.answered);
      const call = open[open.length - 1];
      call.reply(reply(['Linfocito', [400, 400, 600, 600], 0.9], ['Desconocida', [100, 100, 200, 200]]));
    }
    const result = await run;
    expect(h.model.calls.map(tileNumber)).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9]);
    expect(h.model.maxInFlight()).toBe(2);
    expect(result.tiles).toBe(9);
    expect(result.detections).toHaveLength(9);
    expect(result.usage).toEqual({ calls: 9, inputTokens: 900, outputTokens: 90 });
    // Drop counters are summed over the tiles before they become texts.
    expect(result.issues).toEqual(['La IA devolvió 9 detecciones con etiquetas desconocidas («Desconocida»); no se contaron.']);
    const first = h.model.calls[0].parts;
    const image = first[first.length - 1];
    expect(image.kind === 'image' && encodedInfo(image.base64)).toMatchObject({ w: 1024, h: 1024 });
    // The picture is decoded once for all its tiles, and every tile drawn once.
    expect(decodes).toHaveLength(1);
    expect(canvases).toHaveLength(9);
  });

  it('tells how many tiles are answered and when a waiting call tries again', async () => {
    const ctx = await context(project([analysisImage('img_1', 2048, 2048)]), FIXED);
    const told: unknown[] = [];
    ctx.onWork = (imageId, work) => told.push({ imageId, ...work });
    const now = vi.spyOn(Date, 'now').mockReturnValue(1_000_000);
    const run = detectImage(ctx, 'img_1');
    await h.model.waitForCalls(2);
    expect(told).toEqual([{ imageId: 'img_1', tiles: 9, tilesDone: 0 }]);
    h.model.calls[1].waitToRetry({ retry: 1, delayMs: 16_000, status: 429 });
    expect(told.at(-1)).toEqual({ imageId: 'img_1', tiles: 9, tilesDone: 0, retry: { at: 1_016_000, status: 429 } });
    h.model.calls[0].reply(reply());
    await settle();
    // An answer ends the wait.
    expect(told.at(-1)).toEqual({ imageId: 'img_1', tiles: 9, tilesDone: 1 });
    h.model.respond(() => reply());
    for (const call of h.model.calls.filter((c) => !c.answered)) call.reply(reply());
    await run;
    now.mockRestore();
    expect(told.at(-1)).toEqual({ imageId: 'img_1', tiles: 9, tilesDone: 9 });
    expect((told as { tilesDone: number }[]).map((t) => t.tilesDone)).toEqual([0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9]);
  });

  it('gives the same detections whatever order the tiles finish in', async () => {
    // Two tiles (x 0 and x 864 of 2400 px) report one cell in their overlap
    // band with different labels; both copies lie in their own tile's
    // region and rank equal, so only the order of the tiles decides.
    const p = project([analysisImage('img_1', 2400, 1000)]);
    const answers: Record<number, string> = {
      1: reply(['Linfocito', [480, 765, 520, 791], 0.9]),
      2: reply(['Neutrófilo', [480, 209, 520, 235], 0.9]),
    };
    const outcomes: string[][] = [];
    for (const order of [
      [1, 2],
      [2, 1],
    ]) {
      h.model = scriptedModel();
      const run = detectImage(await context(p), 'img_1');
      await h.model.waitForCalls(2);
      for (const n of order) h.model.calls.find((c) => tileNumber(c) === n)!.reply(answers[n]);
      outcomes.push((await run).detections.map((d) => `${d.labelId} ${d.x.toFixed(4)} ${d.w.toFixed(4)}`));
    }
    expect(outcomes[0]).toHaveLength(1);
    expect(outcomes[0][0]).toMatch(/^l_a /);
    expect(outcomes[1]).toEqual(outcomes[0]);
  });

  it('fails the image with the first error and starts no tile after it', async () => {
    const onUsage = vi.fn();
    const ctx = { ...(await context(project([analysisImage('img_1', 2048, 2048)]), FIXED)), onUsage };
    const run = detectImage(ctx, 'img_1');
    const outcome = run.catch((e: unknown) => e);
    await h.model.waitForCalls(2);
    h.model.calls[0].reply(reply());
    await h.model.waitForCalls(3);
    expect(tileNumber(h.model.calls[2])).toBe(3);
    const down = new ProviderError('PROVIDER_DOWN', 'Servicio caído');
    h.model.calls[2].fail(down);
    await settle();
    // Tile 2 was in flight: it completes, its tokens are reported, and no
    // other tile starts.
    h.model.calls[1].fail(new ProviderError('RATE_LIMIT', 'más tarde'));
    expect(await outcome).toBe(down);
    await settle();
    expect(h.model.calls).toHaveLength(3);
    expect(onUsage).toHaveBeenCalledTimes(1);
  });

  it('reports the tokens of a call that finishes after another tile failed', async () => {
    const onUsage = vi.fn();
    const ctx = { ...(await context(project([analysisImage('img_1', 2048, 2048)]), FIXED)), onUsage };
    const outcome = detectImage(ctx, 'img_1').catch((e: unknown) => e);
    await h.model.waitForCalls(2);
    h.model.calls[0].fail(new Error('falló'));
    h.model.calls[1].reply(reply(['Linfocito', [1, 1, 500, 500]]));
    expect(await outcome).toMatchObject({ message: 'falló' });
    expect(onUsage).toHaveBeenCalledTimes(1);
    expect(h.model.calls).toHaveLength(2);
  });
});

describe('hybrid and local detection', () => {
  function cells(areas: number[]) {
    return { width: 1000, height: 1000, cells: areas.map((area, i) => ({ x: 100 * i, y: 50, w: 40, h: 40, area })) };
  }

  // The same words whether the 20 px floor or the median share set the bound.
  it.each([
    [{ dropped: 0, minArea: 20 }, undefined],
    [{ dropped: 1, minArea: 20 }, 'Cellpose encontró 1 fragmento muy chico (menos del 15 % del área mediana); no se contó.'],
    [{ dropped: 2, minArea: 20 }, 'Cellpose encontró 2 fragmentos muy chicos (menos del 15 % del área mediana); no se contaron.'],
    [{ dropped: 3, minArea: 150 }, 'Cellpose encontró 3 fragmentos muy chicos (menos del 15 % del área mediana); no se contaron.'],
  ])('words dropped fragments %o', (found, text) => {
    expect(fragmentIssue(found)).toBe(text);
  });

  it('counts Cellpose cells as the local label, with no call', async () => {
    h.segment.mockResolvedValue(cells([10, 15, 100, 110, 120]));
    const p = project([analysisImage('img_1', 1000, 1000)], { detectionMode: 'local', localLabelId: 'l_b' });
    const ctx = await buildRunContext(p, undefined, undefined, undefined, { local: LOCAL, projectsDir: '/proyectos' });
    const result = await detectImage(ctx, 'img_1');
    expect(result.detections.map((d) => d.labelId)).toEqual(['l_b', 'l_b', 'l_b']);
    expect(result.usage).toEqual({ calls: 0, inputTokens: 0, outputTokens: 0 });
    // Areas 10, 15, 100, 110, 120: the bound is the 20 px floor, the text the median share's.
    expect(result.issues).toEqual(['Cellpose encontró 2 fragmentos muy chicos (menos del 15 % del área mediana); no se contaron.']);
    expect(h.readImage).toHaveBeenCalledWith('/proyectos', 'p_1', 'img_1');
    expect(h.model.calls).toHaveLength(0);
  });

  it('passes a local set-up failure on as LocalModelError', async () => {
    h.segment.mockRejectedValue('El modelo local solo funciona en la app de escritorio');
    const ctx = await buildRunContext(project([analysisImage('img_1', 100, 100)]), '', '', 'local', { local: LOCAL, projectsDir: '' });
    await expect(detectImage(ctx, 'img_1')).rejects.toBeInstanceOf(LocalModelError);
  });

  it('makes no call when Cellpose finds nothing in hybrid mode', async () => {
    h.segment.mockResolvedValue(cells([]));
    const ctx = await context(project([analysisImage('img_1', 1000, 1000)], { detectionMode: 'hybrid' }));
    expect(ctx.mode).toBe('hybrid');
    const result = await detectImage(ctx, 'img_1');
    expect(result).toMatchObject({ detections: [], issues: [], ignored: 0, unanswered: 0 });
    expect(h.model.calls).toHaveLength(0);
  });

  it('classifies candidates by tile in hybrid mode, the fragment issue first', async () => {
    h.segment.mockResolvedValue({
      width: 2400,
      height: 1000,
      cells: [
        { x: 100, y: 500, w: 40, h: 40, area: 1200 },
        { x: 2200, y: 500, w: 40, h: 40, area: 1200 },
        { x: 1000, y: 100, w: 4, h: 4, area: 16 },
      ],
    });
    h.model.respond((call) => {
      const ids = [...call.text.matchAll(/^(\d+): \[/gm)].map((m) => Number(m[1]));
      return JSON.stringify({ cells: ids.map((id) => ({ id, label: id === 1 ? 'Linfocito' : 'Sin nombre' })) });
    });
    const onUsage = vi.fn();
    const ctx = { ...(await context(project([analysisImage('img_1', 2400, 1000)], { detectionMode: 'hybrid' }))), onUsage };
    const result = await detectImage(ctx, 'img_1');
    expect(h.model.calls).toHaveLength(2);
    expect(h.model.calls.every((c) => c.text.includes('Mosaico de la foto'))).toBe(true);
    expect(result.detections.map((d) => d.labelId)).toEqual(['l_a']);
    expect(result.issues).toEqual([
      'Cellpose encontró 1 fragmento muy chico (menos del 15 % del área mediana); no se contó.',
      'La IA clasificó 1 candidata con una etiqueta desconocida («Sin nombre»); no se contó.',
    ]);
    expect(result).toMatchObject({ ignored: 1, unanswered: 0, usage: { calls: 2 } });
    expect(onUsage).toHaveBeenCalledTimes(2);
  });
});
