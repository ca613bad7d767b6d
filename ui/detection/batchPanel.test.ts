import { describe, expect, it } from 'vitest';
import type { Analysis, AnalysisImage, AnalysisImageStatus, AnalysisStatus } from '../project/types';
import { initialRunnerState, type RunnerState } from '../project/batchRunner';
import {
  cardWorkText,
  progressShare,
  retryWaitText,
  tileProgressText,
  NO_PENDING_TITLE,
  OTHER_RUNNING_TITLE,
  UNNAMED_ANALYSIS,
  cancelBody,
  countCorrections,
  defaultAnalysisId,
  elapsedMs,
  filterImages,
  finishBanner,
  finishCounts,
  imageFailures,
  importFailureText,
  initialBatchView,
  isRemovable,
  nameOnLeave,
  newAnalysis,
  progressNote,
  runControls,
  runContext,
  showsProgress,
  shownStatus,
  statusFilterButtons,
  stopBanner,
} from './batchPanel';

const img = (status: AnalysisImageStatus, patch: Partial<AnalysisImage> = {}): AnalysisImage => ({
  id: `img_${Math.random().toString(16).slice(2)}`,
  name: 'x.png',
  width: 10,
  height: 10,
  status,
  detections: [],
  ...patch,
});
const an = (status: AnalysisStatus, statuses: AnalysisImageStatus[], patch: Partial<Analysis> = {}): Analysis => ({
  id: 'a_1',
  name: 'A',
  createdAt: 0,
  status,
  images: statuses.map((s) => img(s)),
  ...patch,
});
const runner = (patch: Partial<RunnerState>): RunnerState => ({ ...initialRunnerState, ...patch });
const idle = { isRunning: false, otherRunning: false, pauseRequested: false };
const summary = (a: Analysis, ctx = idle) => runControls(a, ctx).map((c) => `${c.label}${c.disabled ? ' (off)' : ''}${c.title ? ` [${c.title}]` : ''}`);

describe('newAnalysis', () => {
  it.each([
    [['Análisis 1', 'Análisis 3'], 'Análisis 4'],
    [['Análisis 2'], 'Análisis 3'],
    [[], 'Análisis 1'],
    [['Lote', 'Análisis 3', 'Análisis 4'], 'Análisis 5'],
  ])('after %j creates %s as an empty draft', (names, expected) => {
    const made = newAnalysis(names.map((name) => ({ name })), 1234);
    expect(made).toMatchObject({ name: expected, createdAt: 1234, status: 'draft', images: [] });
    expect(made.id).toMatch(/^a_[0-9a-f]{16}$/);
  });

  it('a blank name becomes the placeholder when the field is left; anything else stays as typed', () => {
    expect(nameOnLeave('')).toBe(UNNAMED_ANALYSIS);
    expect(nameOnLeave('   ')).toBe(UNNAMED_ANALYSIS);
    expect(nameOnLeave(' Lote 2 ')).toBe(' Lote 2 ');
  });
});

describe('runControls: the state → controls table', () => {
  it.each<[string, Analysis, typeof idle, string[]]>([
    ['a draft with pending images', an('draft', ['pending', 'pending', 'pending']), idle, ['Analizar 3']],
    ['a draft without images', an('draft', []), idle, [`Analizar (off) [${NO_PENDING_TITLE}]`]],
    ['a draft with only error images offers no retry', an('draft', ['error']), idle, [`Analizar (off) [${NO_PENDING_TITLE}]`]],
    ['a paused analysis', an('paused', ['done', 'pending']), idle, ['Reanudar', 'Ver resultados']],
    ['a cancelled analysis with pending images', an('cancelled', ['pending', 'pending']), idle, ['Analizar pendientes']],
    ['a done analysis with errors', an('done', ['done', 'error']), idle, ['Reintentar con error']],
    ['a done analysis without errors', an('done', ['done']), idle, []],
    ['a paused analysis with errors and pending images', an('paused', ['error', 'pending']), idle, ['Reintentar con error', 'Reanudar']],
    ['a running analysis', an('running', ['running', 'pending']), { ...idle, isRunning: true }, ['Pausar', 'Cancelar']],
    ['a running analysis after a pause request', an('running', ['running']), { ...idle, isRunning: true, pauseRequested: true }, ['Pausar (off)', 'Cancelar']],
    [
      'a draft while another runs',
      an('draft', ['pending']),
      { ...idle, otherRunning: true },
      [`Analizar 1 (off) [${OTHER_RUNNING_TITLE}]`],
    ],
    [
      'a paused analysis with errors while another runs',
      an('paused', ['error', 'pending', 'done']),
      { ...idle, otherRunning: true },
      [`Reintentar con error (off) [${OTHER_RUNNING_TITLE}]`, `Reanudar (off) [${OTHER_RUNNING_TITLE}]`, `Ver resultados (off) [${OTHER_RUNNING_TITLE}]`],
    ],
    ['a locked analysis', an('done', ['done', 'error'], { locked: { at: 1, by: 'ana' } }), idle, []],
    ['an analysis left "running" by a closed program', an('running', ['pending', 'done']), idle, ['Reanudar', 'Ver resultados']],
  ])('%s', (_, analysis, ctx, expected) => {
    expect(summary(analysis, ctx)).toEqual(expected);
  });

  it('only the one running analysis is "running"; the others see another run', () => {
    const r = runner({ analysisId: 'a_1', active: true, pauseRequested: true });
    expect(runContext(r, 'a_1')).toEqual({ isRunning: true, otherRunning: false, pauseRequested: true });
    expect(runContext(r, 'a_2')).toEqual({ isRunning: false, otherRunning: true, pauseRequested: false });
    expect(runContext(runner({ analysisId: 'a_1' }), 'a_1')).toEqual(idle);
  });
});

describe('status filters', () => {
  const images = [img('done'), img('done'), img('error'), img('pending')];

  it('hide empty entries other than "Todas" unless selected', () => {
    expect(statusFilterButtons(images, 'all').map((f) => `${f.label} ${f.count}`)).toEqual(['Todas 4', 'Pendiente 1', 'Listo 2', 'Con error 1']);
    expect(statusFilterButtons(images, 'running').map((f) => f.label)).toEqual(['Todas', 'Pendiente', 'Analizando', 'Listo', 'Con error']);
  });

  it('filter the grid by status', () => {
    expect(filterImages(images, 'done')).toHaveLength(2);
    expect(filterImages(images, 'running')).toEqual([]);
    expect(filterImages(images, 'all')).toHaveLength(4);
  });
});

describe('cards', () => {
  it('counts deleted, manual and relabelled detections as corrections', () => {
    const box = { shape: 'rect' as const, x: 0, y: 0, w: 0.1, h: 0.1 };
    const image = img('done', {
      detections: [
        { id: 'd1', ...box, labelId: 'l1', source: 'ai' },
        { id: 'd2', ...box, labelId: 'l1', source: 'ai', deleted: true },
        { id: 'd3', ...box, labelId: 'l1', source: 'manual' },
        { id: 'd4', ...box, labelId: 'l2', source: 'ai', aiLabelId: 'l1' },
        { id: 'd5', ...box, labelId: 'l1', source: 'ai', aiLabelId: 'l1' },
      ],
    });
    expect(countCorrections(image)).toBe(3);
  });

  it('are removable only while images may be added and they are neither running nor done', () => {
    expect((['pending', 'error', 'running', 'done'] as const).map((s) => isRemovable({ status: s }, true))).toEqual([true, true, false, false]);
    expect(isRemovable({ status: 'pending' }, false)).toBe(false);
  });
});

describe('progress, banners and selection', () => {
  it('shows progress while this analysis runs or is paused with images', () => {
    expect(showsProgress(an('paused', ['done']), false)).toBe(true);
    expect(showsProgress(an('paused', []), false)).toBe(false);
    expect(showsProgress(an('draft', ['pending']), true)).toBe(true);
    expect(showsProgress(an('cancelled', ['done']), false)).toBe(false);
  });

  it('notes a pause or cancel request, else the pending images of a paused analysis', () => {
    const paused = an('paused', ['pending', 'pending', 'done']);
    expect(progressNote(paused, runner({}), false)).toBe('Pausado · 2 imágenes pendientes');
    expect(progressNote(an('paused', ['pending']), runner({}), false)).toBe('Pausado · 1 imagen pendiente');
    expect(progressNote(paused, runner({ active: true, pauseRequested: true }), true)).toBe('Pausando al terminar las imágenes en curso…');
    expect(progressNote(paused, runner({ active: true, cancelRequested: true }), true)).toBe('Cancelando…');
    expect(progressNote(an('running', ['pending']), runner({ active: true }), true)).toBeNull();
  });

  it('adds the time since the run was seen starting to the stored duration', () => {
    expect(elapsedMs(5000, null, 99999)).toBe(5000);
    expect(elapsedMs(5000, 1000, 4000)).toBe(8000);
    expect(elapsedMs(undefined, 1000, 1500)).toBe(500);
  });

  it.each([
    ['NO_KEY', 'error', 'reviewKey'],
    ['INVALID_KEY', 'error', 'reviewKey'],
    ['MODEL_NOT_FOUND', 'error', 'reviewKey'],
    ['COST_CAP', 'error', 'raiseCap'],
    ['RATE_LIMIT', 'error', null],
    ['OFFLINE', 'wifiOff', null],
  ])('a run stopped with %s shows icon %s and action %s', (code, icon, action) => {
    const r = runner({ analysisId: 'a_1', error: { code, message: 'm' } });
    expect(stopBanner(r, 'a_1')).toEqual({ icon, message: 'm', action });
  });

  it('shows no stop banner for another analysis, during a run or without an error', () => {
    const error = { code: 'NO_KEY', message: 'm' };
    expect(stopBanner(runner({ analysisId: 'a_2', error }), 'a_1')).toBeNull();
    expect(stopBanner(runner({ analysisId: 'a_1', active: true, error }), 'a_1')).toBeNull();
    expect(stopBanner(runner({ analysisId: 'a_1' }), 'a_1')).toBeNull();
  });

  it.each([
    ['nothing failed', ['done', 'done'], [], { count: 0, firstReason: undefined, all: false }, 'Listo', 'info'],
    ['some failed', ['error', 'done', 'error'], [' ', 'b', 'c'], { count: 2, firstReason: 'c', all: false }, 'Listo', 'warn'],
    ['every image failed', ['error', 'error'], ['a', 'b'], { count: 2, firstReason: 'a', all: true }, 'Con error', 'danger'],
    ['failed without a reason', ['error'], [], { count: 1, firstReason: undefined, all: true }, 'Con error', 'danger'],
    ['no images', [], [], { count: 0, firstReason: undefined, all: false }, 'Listo', 'info'],
  ] as const)('failures of a finished analysis: %s', (_name, statuses, errors, failures, status, kind) => {
    const a = an('done', [...statuses]);
    a.images = a.images.map((image, i) => (errors[i] !== undefined ? { ...image, error: errors[i] } : image));
    expect(imageFailures(a)).toEqual(failures);
    expect(shownStatus(a).text).toBe(status);
    expect(finishBanner(a).kind).toBe(kind);
    // Only a finished analysis changes its shown status.
    expect(shownStatus({ ...a, status: 'paused' }).text).toBe('Pausado');
  });

  it('counts live detections of done images for the finish line', () => {
    const box = { shape: 'rect' as const, x: 0, y: 0, w: 0.1, h: 0.1, labelId: 'l', source: 'ai' as const };
    const a = an('done', []);
    a.images = [
      img('done', { detections: [{ id: 'd1', ...box }, { id: 'd2', ...box, deleted: true }] }),
      img('error', { detections: [{ id: 'd3', ...box }] }),
      img('done', { detections: [{ id: 'd4', ...box }] }),
    ];
    expect(finishCounts(a)).toEqual({ cells: 2, done: 2, errors: 1 });
  });

  it('words the cancel confirmation and import failures', () => {
    expect(cancelBody(1)).toBe(
      'Se detiene después de las imágenes en curso. Los resultados ya obtenidos (1 imagen) se conservan; las pendientes no se analizan.',
    );
    expect(cancelBody(12)).toContain('(12 imágenes)');
    expect(importFailureText(['a.png: roto'])).toBe('No se pudo importar 1 imagen: a.png: roto');
    expect(importFailureText(['a.png: roto', 'b.png: roto'])).toBe('No se pudieron importar 2 imágenes: a.png: roto…');
  });

  it('selects the running analysis, else the newest', () => {
    const list = [
      { id: 'a_old', createdAt: 1 },
      { id: 'a_new', createdAt: 9 },
      { id: 'a_mid', createdAt: 5 },
    ];
    expect(defaultAnalysisId(list, runner({}))).toBe('a_new');
    expect(defaultAnalysisId(list, runner({ active: true, analysisId: 'a_old' }))).toBe('a_old');
    expect(defaultAnalysisId(list, runner({ active: false, analysisId: 'a_old' }))).toBe('a_new');
    expect(defaultAnalysisId([], runner({}))).toBeNull();
  });

  it('opens the focus view, else the plate when there is one, else the grid', () => {
    expect(initialBatchView(undefined, {})).toBe('grid');
    expect(initialBatchView(undefined, { plate: { format: 96 } })).toBe('plate');
    expect(initialBatchView('Datos', { plate: { format: 96 } })).toBe('data');
    expect(initialBatchView('grid', { plate: { format: 96 } })).toBe('grid');
  });
});

describe('the work of images in progress', () => {
  const images = [
    img('done', { id: 'd' }),
    img('running', { id: 'r1' }),
    img('running', { id: 'r2' }),
    img('pending', { id: 'p' }),
  ];
  const analysis = { images };

  it('moves the bar by the tiles answered and names them', () => {
    expect(progressShare(analysis)).toBe(0.25);
    // 6 of 12 tiles of one image make half an image.
    const work = { r1: { tiles: 12, tilesDone: 6 }, r2: { tiles: 1, tilesDone: 0 } };
    expect(progressShare(analysis, work)).toBeCloseTo(1.5 / 4, 10);
    expect(tileProgressText(analysis, work)).toBe('Mosaicos de la imagen en curso: 6 de 12');
    expect(tileProgressText(analysis, { ...work, r2: { tiles: 4, tilesDone: 1 } })).toBe('Mosaicos de las 2 imágenes en curso: 7 de 16');
    // Whole images, and work of an image no longer running, say nothing.
    expect(tileProgressText(analysis, { r2: { tiles: 1, tilesDone: 0 }, d: { tiles: 9, tilesDone: 9 } })).toBeNull();
    expect(progressShare(analysis, { d: { tiles: 9, tilesDone: 9 } })).toBe(0.25);
  });

  it.each([
    ['rate limit', { r1: { tiles: 1, tilesDone: 0, retry: { at: 32_000, status: 429 } } }, 0, 'El proveedor limitó los pedidos: se reintenta en 32 s'],
    ['overload, seconds rounded up', { r2: { tiles: 3, tilesDone: 1, retry: { at: 10_500, status: 503 } } }, 2_000, 'El proveedor está saturado: se reintenta en 9 s'],
    ['the nearest of two waits', { r1: { tiles: 1, tilesDone: 0, retry: { at: 30_000, status: 429 } }, r2: { tiles: 1, tilesDone: 0, retry: { at: 5_000, status: 429 } } }, 0, 'El proveedor limitó los pedidos: se reintenta en 5 s'],
    ['a wait already due', { r1: { tiles: 1, tilesDone: 0, retry: { at: 1_000, status: 429 } } }, 4_000, 'El proveedor limitó los pedidos: se reintenta en 1 s'],
    ['no wait', { r1: { tiles: 1, tilesDone: 0 } }, 0, null],
  ])('says when a waiting call tries again: %s', (_, work, now, expected) => {
    expect(retryWaitText(analysis, work, now)).toBe(expected);
  });

  it('gives a running card its tiles or its wait', () => {
    expect(cardWorkText(undefined)).toBeNull();
    expect(cardWorkText({ tiles: 1, tilesDone: 0 })).toBeNull();
    expect(cardWorkText({ tiles: 13, tilesDone: 12 })).toBe('12/13 mosaicos');
    expect(cardWorkText({ tiles: 13, tilesDone: 2, retry: { at: 0, status: 429 } })).toBe('Esperando para reintentar');
  });
});
