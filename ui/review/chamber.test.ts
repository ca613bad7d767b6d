import { afterEach, describe, expect, it } from 'vitest';
import { setRecordsHost, type RecordsHost } from '../detection/analysisRecords';
import { newProject } from '../project/model';
import type { Analysis, Detection, HemocytometerGrid, Label, Project } from '../project/types';
import {
  FIT_REFUSED,
  changeHemocytometer,
  cellTagsShown,
  chamberCells,
  chamberTakesClicks,
  chamberWarnings,
  clampGridMove,
  computeHemocytometer,
  defaultHemocytometer,
  fitGridToCalibration,
  formatScientific,
  hemocytometerSummary,
  isLiveLabelName,
  setHemocytometer,
  squareIndex,
  toggleLiveLabel,
  toggleSquare,
  withDilution,
} from './chamber';

const unitBox = { x: 0, y: 0, w: 0.9, h: 0.9 };

function grid(over: Partial<HemocytometerGrid> = {}): HemocytometerGrid {
  return { box: unitBox, squares: [0, 2, 6, 8], dilution: 1, liveLabelIds: ['l_v'], ...over };
}

let n = 0;
/** A tiny detection centred on (cx, cy). */
function cell(cx: number, cy: number, labelId = 'l_v', extra: Partial<Detection> = {}): Detection {
  return { id: `d_${++n}`, shape: 'ellipse', x: cx - 0.001, y: cy - 0.001, w: 0.002, h: 0.002, labelId, source: 'ai', ...extra };
}

/** `count` cells in the square `index` of `unitBox`, with the given label. */
function cellsIn(index: number, count: number, labelId = 'l_v'): Detection[] {
  const cx = (index % 3) * 0.3 + 0.15;
  const cy = Math.floor(index / 3) * 0.3 + 0.15;
  return Array.from({ length: count }, () => cell(cx, cy, labelId));
}

describe('squareIndex and the edge rule', () => {
  const box = { x: 0.1, y: 0.2, w: 0.3, h: 0.6 };
  it.each([
    ['top-left corner is inside', 0.1, 0.2, 0],
    ['on the line between squares 0 and 1 counts in 1', 0.2, 0.3, 1],
    ['on the line between rows counts in the row below', 0.15, 0.4, 3],
    ['centre square', 0.25, 0.5, 4],
    ['bottom-right square just inside', 0.3999, 0.7999, 8],
    ['right edge is outside', 0.4, 0.5, -1],
    ['bottom edge is outside', 0.25, 0.8, -1],
    ['left of the grid', 0.0999, 0.5, -1],
    ['above the grid', 0.25, 0.1999, -1],
  ])('%s', (_name, x, y, expected) => {
    expect(squareIndex(box, x, y)).toBe(expected);
  });

  it('a grid without area holds no point', () => {
    expect(squareIndex({ x: 0, y: 0, w: 0, h: 0.5 }, 0, 0.1)).toBe(-1);
  });
});

describe('computeHemocytometer', () => {
  it('40, 50, 60 and 50 cells at dilution 2 give 1,00 × 10⁶ cells/mL and a CV of about 0.16', () => {
    const detections = [...cellsIn(0, 40), ...cellsIn(2, 50), ...cellsIn(6, 60), ...cellsIn(8, 50), ...cellsIn(4, 99)];
    const r = computeHemocytometer(grid({ dilution: 2, liveLabelIds: [] }), detections);
    expect(r.counted.map((s) => s.total)).toEqual([40, 50, 60, 50]);
    expect(r.squares[4].total).toBe(99);
    expect(r.cellsCounted).toBe(200);
    expect(r.meanPerSquare).toBe(50);
    expect(r.concentration).toBe(1_000_000);
    expect(formatScientific(r.concentration)).toBe('1,00 × 10⁶');
    expect(r.cv).toBeCloseTo(0.1633, 3);
    expect(r.warnings).toEqual([chamberWarnings.noLiveLabel]);
  });

  it('warns of few cells and then of an uneven count, in that order', () => {
    const detections = [...cellsIn(0, 8), ...cellsIn(2, 30), ...cellsIn(6, 31), ...cellsIn(8, 29)];
    const r = computeHemocytometer(grid(), detections);
    expect(r.cv).toBeGreaterThan(0.2);
    expect(r.warnings).toEqual([chamberWarnings.fewCells, chamberWarnings.uneven(Math.round(r.cv * 100))]);
    expect(r.warnings[1]).toBe('El conteo es desparejo entre cuadros (CV 45 %). Puede haber mala carga, burbujas o agregados.');
  });

  it.each([
    ['no counted square', grid({ squares: [] }), [chamberWarnings.noSquare]],
    ['no cell in the counted squares', grid(), [chamberWarnings.noCells]],
    ['no square and no live label', grid({ squares: [], liveLabelIds: [] }), [chamberWarnings.noSquare, chamberWarnings.noLiveLabel]],
  ])('warnings with %s', (_name, g, expected) => {
    const r = computeHemocytometer(g, cellsIn(4, 20));
    expect(r.warnings).toEqual(expected);
  });

  it('counts live cells, splits by label, skips deleted detections and counts manual ones', () => {
    const detections = [
      ...cellsIn(0, 12, 'l_v'),
      ...cellsIn(0, 3, 'l_m'),
      cell(0.15, 0.15, 'l_v', { deleted: true }),
      cell(0.15, 0.15, 'l_m', { source: 'manual' }),
      ...cellsIn(2, 10, 'l_m'),
    ];
    const r = computeHemocytometer(grid({ squares: [0, 2] }), detections);
    expect(r.squares[0]).toEqual({ index: 0, total: 16, live: 12, byLabel: { l_v: 12, l_m: 4 } });
    expect(r.cellsCounted).toBe(26);
    expect(r.liveCounted).toBe(12);
    expect(r.liveConcentration).toBe((12 / 2) * 1e4);
    expect(r.viability).toBeCloseTo(12 / 26, 12);
  });

  it('with live labels chosen and no live cell the viability is 0, not missing', () => {
    const r = computeHemocytometer(grid(), cellsIn(0, 20, 'l_m'));
    expect(r.viability).toBe(0);
    expect(r.liveConcentration).toBe(0);
  });

  it('without a live label, viability and live concentration are missing, never 0', () => {
    const r = computeHemocytometer(grid({ liveLabelIds: [] }), cellsIn(0, 20, 'l_v'));
    expect(r.viability).toBeNaN();
    expect(r.liveConcentration).toBeNaN();
    expect(r.concentration).toBe(20 / 4 * 1e4);
  });

  it.each([
    ['no counted square', grid({ squares: [] }), NaN, NaN, NaN],
    ['one counted square', grid({ squares: [0] }), 10, 1e5, NaN],
    ['a dilution of 0 counts as 1', grid({ squares: [0], dilution: 0 }), 10, 1e5, NaN],
  ])('figures with %s', (_name, g, mean, concentration, cv) => {
    const r = computeHemocytometer(g, cellsIn(0, 10));
    expect(r.meanPerSquare).toEqual(mean);
    expect(r.concentration).toEqual(concentration);
    expect(r.cv).toEqual(cv);
  });
});

describe('formatScientific', () => {
  it.each([
    [0, '0'],
    [-0, '0'],
    [NaN, '–'],
    [Infinity, '–'],
    [0.00125, '1,25 × 10⁻³'],
    [1_250_000, '1,25 × 10⁶'],
    [1_000_000, '1,00 × 10⁶'],
    [999_999, '1,00 × 10⁶'],
    [9.996, '1,00 × 10¹'],
    [9.994, '9,99 × 10⁰'],
    [1, '1,00 × 10⁰'],
    [1e-7, '1,00 × 10⁻⁷'],
    [1e23, '1,00 × 10²³'],
    [-34_500, '-3,45 × 10⁴'],
    [12_345_678_901, '1,23 × 10¹⁰'],
  ])('%s → %s', (value, text) => {
    expect(formatScientific(value)).toBe(text);
  });
});

describe('default grid and live labels', () => {
  const labels: Label[] = ['Viva', 'Live', 'Viable', 'Muerta', 'Dead', 'No viable', 'No viva', 'Non-viable', 'Not viable', 'Inviable', 'Células vivas', 'Otra'].map(
    (name, i) => ({ id: `l_${i}`, name, description: '', color: '#000000' }),
  );

  it.each([
    ['Viva', true],
    ['Live', true],
    ['Viable', true],
    ['Células vivas', true],
    ['ALIVE', true],
    ['Muerta', false],
    ['Dead', false],
    ['No viable', false],
    ['no viable', false],
    ['Noviable', false],
    ['No viva', false],
    ['Non-viable', false],
    ['Not viable', false],
    ['Inviable', false],
    ['Unviable', false],
    ['Otra', false],
  ])('%s live: %s', (name, live) => {
    expect(isLiveLabelName(name)).toBe(live);
  });

  it('the default grid of a 2000 × 1000 image is centred, square in pixels, four corners, undiluted', () => {
    const g = defaultHemocytometer({ width: 2000, height: 1000 }, labels);
    expect(g.box.x).toBeCloseTo(0.3, 12);
    expect(g.box.y).toBeCloseTo(0.1, 12);
    expect(g.box.w).toBeCloseTo(0.4, 12);
    expect(g.box.h).toBeCloseTo(0.8, 12);
    expect(g.squares).toEqual([0, 2, 6, 8]);
    expect(g.dilution).toBe(1);
    expect(g.liveLabelIds).toEqual(['l_0', 'l_1', 'l_2', 'l_10']);
  });
});

describe('grid edits', () => {
  it('toggling squares keeps them ascending; toggling live labels adds and removes', () => {
    let g = grid({ squares: [2, 6] });
    g = toggleSquare(g, 4);
    expect(g.squares).toEqual([2, 4, 6]);
    g = toggleSquare(toggleSquare(g, 0), 6);
    expect(g.squares).toEqual([0, 2, 4]);
    expect(toggleLiveLabel(toggleLiveLabel(g, 'l_x'), 'l_v').liveLabelIds).toEqual(['l_x']);
  });

  it.each([
    [2, 2],
    [0.5, 0.5],
    [0, null],
    [-1, null],
    [NaN, null],
    [Infinity, null],
  ])('dilution %s → %s', (value, stored) => {
    expect(withDilution(grid(), value)?.dilution ?? null).toBe(stored);
  });

  it('summarises the counted squares 1-based and the dilution', () => {
    expect(hemocytometerSummary(grid({ dilution: 2.5 }))).toBe('cuadros 1, 3, 7, 9 · dilución 2.5');
    expect(hemocytometerSummary(grid({ squares: [] }))).toBe('cuadros — · dilución 1');
  });

  it('a moved grid may stick out by half its size, no further', () => {
    expect(clampGridMove({ x: -0.9, y: 1.2, w: 0.4, h: 0.6 })).toEqual({ x: -0.2, y: 0.7, w: 0.4, h: 0.6 });
    expect(clampGridMove({ x: 0.1, y: 0.2, w: 0.4, h: 0.6 })).toEqual({ x: 0.1, y: 0.2, w: 0.4, h: 0.6 });
  });

  it('fits 3 mm to the calibration, keeping the centre and staying inside', () => {
    const g = grid({ box: { x: 0.3, y: 0.4, w: 0.4, h: 0.4 } });
    const fitted = fitGridToCalibration(g, { width: 4000, height: 3000 }, 1)!;
    expect(fitted.box).toEqual({ x: 0.125, y: 0, w: 0.75, h: 1 });
    expect(fitGridToCalibration(g, { width: 4000, height: 4000 }, 0.5)).toBeNull();
    expect(fitGridToCalibration(g, { width: 4000, height: 4000 }, 0)).toBeNull();
    expect(FIT_REFUSED).toContain('no entra en la imagen');
  });
});

describe('storing a grid', () => {
  let current: Project;
  function install(locked = false) {
    const analysis: Analysis = {
      id: 'a_1',
      name: 'Lote',
      createdAt: 0,
      status: 'done',
      images: [{ id: 'img_1', name: 'uno.png', width: 100, height: 100, status: 'done', detections: [] }],
      ...(locked ? { locked: { at: 1, by: 'x@lab.ar' } } : {}),
    };
    current = { ...newProject({ name: 'P', description: '', provider: 'gemini', model: 'm' }, 1), id: 'p_1', analyses: [analysis] };
    let updates = 0;
    const host: RecordsHost = {
      project: () => current,
      updateProject: (fn) => {
        updates += 1;
        current = fn(current);
      },
      saveNow: async () => {},
      toast: () => {},
      userEmail: () => 'ana@lab.ar',
      projectsDir: () => '/p',
      runningAnalysisId: () => null,
      copyImage: async () => {},
      deleteImage: async () => {},
      now: () => 1000,
    };
    setRecordsHost(host);
    return { updates: () => updates };
  }
  afterEach(() => setRecordsHost(null));

  const image = () => current.analyses[0].images[0];
  const audit = () => current.analyses[0].audit ?? [];

  it('placing, removing and putting back a grid writes one entry each, naming both sides', () => {
    const counter = install();
    const g = grid();
    expect(setHemocytometer('a_1', 'img_1', g)).toEqual({ ok: true, prev: undefined });
    expect(image().hemocytometer).toEqual(g);
    const removed = setHemocytometer('a_1', 'img_1', null);
    expect(removed).toEqual({ ok: true, prev: g });
    expect('hemocytometer' in image()).toBe(false);
    expect(setHemocytometer('a_1', 'img_1', removed.prev!).ok).toBe(true);
    expect(image().hemocytometer).toEqual(g);
    expect(counter.updates()).toBe(3);
    expect(audit().map(({ action, from, to, imageId, user }) => ({ action, from, to, imageId, user }))).toEqual([
      { action: 'hemocytometer', from: 'sin cuadrícula', to: 'cuadros 1, 3, 7, 9 · dilución 1', imageId: 'img_1', user: 'ana@lab.ar' },
      { action: 'hemocytometer', from: 'cuadros 1, 3, 7, 9 · dilución 1', to: 'sin cuadrícula', imageId: 'img_1', user: 'ana@lab.ar' },
      { action: 'hemocytometer', from: 'sin cuadrícula', to: 'cuadros 1, 3, 7, 9 · dilución 1', imageId: 'img_1', user: 'ana@lab.ar' },
    ]);
  });

  it.each([
    ['a removal without a grid', false, 'a_1', 'img_1'],
    ['a missing analysis', false, 'a_x', 'img_1'],
    ['a missing image', false, 'a_1', 'img_x'],
    ['a locked analysis', true, 'a_1', 'img_1'],
  ])('refuses %s and changes nothing', (_name, locked, analysisId, imageId) => {
    install(locked);
    const before = current;
    const grid_ = _name.startsWith('a removal') ? null : grid();
    expect(setHemocytometer(analysisId, imageId, grid_)).toEqual({ ok: false });
    expect(current).toBe(before);
  });

  it('a grid change stores the grid with one entry carrying only the new side, and is refused when locked', () => {
    install();
    expect(changeHemocytometer('a_1', 'img_1', grid({ squares: [4], dilution: 2 }))).toBe(true);
    expect(image().hemocytometer?.squares).toEqual([4]);
    expect(audit()).toEqual([{ action: 'hemocytometer', imageId: 'img_1', to: 'cuadros 5 · dilución 2', at: 1000, user: 'ana@lab.ar' }]);

    install(true);
    const before = current;
    expect(changeHemocytometer('a_1', 'img_1', grid())).toBe(false);
    expect(current).toBe(before);
  });
});

describe('what the editor\'s grid counts', () => {
  const mark = (id: string, index: number, labelId = 'l_v') => {
    const c = cellsIn(index, 1, labelId)[0];
    return { id, shape: 'ellipse' as const, x: c.x, y: c.y, w: c.w, h: c.h, labelId };
  };
  const image = {
    detections: [...cellsIn(0, 3), ...cellsIn(8, 2, 'l_m'), cell(0.45, 0.45, 'l_v', { deleted: true })],
    reference: { marks: [mark('ref_1', 4), mark('ref_2', 8, 'l_m')], complete: false },
  };
  const totals = (cells: Parameters<typeof computeHemocytometer>[1]) => computeHemocytometer(grid(), cells).squares.map((s) => s.total);

  it.each([
    ['the detections, deleted ones left out', image, false, [3, 0, 0, 0, 0, 0, 0, 0, 2]],
    ['only the reference marks while counting blind', image, true, [0, 0, 0, 0, 1, 0, 0, 0, 1]],
    ['nothing blind on an image without a reference', { detections: image.detections }, true, [0, 0, 0, 0, 0, 0, 0, 0, 0]],
  ])('%s', (_name, img, referenceMode, expected) => {
    expect(totals(chamberCells(img, referenceMode))).toEqual(expected);
  });
});

describe('chamberTakesClicks', () => {
  const open = { locked: false, canvasTool: 'select', counting: false, referenceMode: false };
  it.each([
    ['the select tool on an open analysis', open, true],
    ['a locked analysis', { ...open, locked: true }, false],
    ['a drawing tool', { ...open, canvasTool: 'rect' }, false],
    ['the read-only view', { ...open, canvasTool: 'view' }, false],
    // The counters keep the chosen tool underneath; their clicks still belong to them.
    ['the quick counter over the select tool', { ...open, counting: true }, false],
    ['the quick counter as the canvas tool', { ...open, canvasTool: 'point', counting: true }, false],
    ['the reference count with the select tool', { ...open, referenceMode: true }, false],
    ['the reference count on a locked analysis', { ...open, locked: true, referenceMode: true }, false],
  ])('%s → %s', (_name, state, expected) => {
    expect(chamberTakesClicks(state)).toBe(expected);
  });
});

describe('cellTagsShown', () => {
  it.each([
    [0, false, true],
    [249, false, true],
    [250, false, false],
    // the grid's squares carry their own numbers: no cell tags over them
    [12, true, false],
    [249, true, false],
  ])('%i shapes, grid shown %s → %s', (count, chamberShown, expected) => {
    expect(cellTagsShown(count, chamberShown)).toBe(expected);
  });
});
