// The Neubauer counting chamber: a 3 × 3 grid of large squares laid over an
// analysed image. Here live the grid's geometry (which square a point falls
// in, with the chamber's edge rule), the default grid, the concentration,
// live concentration, viability and spread of a count with their warnings,
// the scientific number format, fitting the grid to the calibration, and the
// two writers that store a grid on an image with its audit entry.

import type { Analysis, AnalysisImage, Box, Detection, HemocytometerGrid, Label } from '../project/types';
import { MISSING, meanOf, sampleSdOf } from '../shell/format';
import { currentUserEmail, mapAnalysis, mapImage, recordsHost, stampAudit, withAudit } from '../detection/analysisRecords';

export type { HemocytometerGrid } from '../project/types';

/** The four corner squares. */
export const defaultSquares: readonly number[] = [0, 2, 6, 8];

/** Volume over one large square (1 mm × 1 mm × 0.1 mm) in mL. */
export const squareVolumeMl = 1e-4;

/** Side of the engraved 3 × 3 grid in µm. */
export const GRID_SIDE_UM = 3000;

export interface HemocytometerSquare {
  index: number;
  /** Cells whose centre lies in the square. */
  total: number;
  /** Of those, cells with a live label. */
  live: number;
  byLabel: Record<string, number>;
}

export interface HemocytometerResult {
  /** All nine squares in index order. */
  squares: HemocytometerSquare[];
  /** The counted squares, in index order. */
  counted: HemocytometerSquare[];
  cellsCounted: number;
  liveCounted: number;
  meanPerSquare: number;
  /** Cells per mL. */
  concentration: number;
  /** Live cells per mL; NaN when no label counts as live. */
  liveConcentration: number;
  /** Live share of the counted cells; NaN without cells or without live labels. */
  viability: number;
  cv: number;
  warnings: string[];
}

export const chamberWarnings = {
  noSquare: 'Elegí al menos un cuadro para contar.',
  noCells: 'No hay células dentro de los cuadros elegidos. Revisá la posición de la cuadrícula.',
  fewCells: 'Hay cuadros con menos de 10 células: el error estadístico es alto. Concentrá la muestra o contá más cuadros.',
  uneven: (percent: number) =>
    `El conteo es desparejo entre cuadros (CV ${percent} %). Puede haber mala carga, burbujas o agregados.`,
  noLiveLabel: 'Elegí qué etiquetas cuentan como vivas para calcular la viabilidad.',
} as const;

/** The error toast when a 3 mm grid does not fit the image at its calibration. */
export const FIT_REFUSED =
  'Con esta calibración la cuadrícula de 3 mm no entra en la imagen: revisá µm/px o ajustala a mano.';

/** Text of a grid absent on either side of an audit entry. */
export const NO_GRID = 'sin cuadrícula';

const LIVE_WORD = /viv|live|viab/i;
const DEAD_WORD = /muert|dead/i;
// A negated live word: "No viva", "no viable", "Non-viable", "Not viable",
// "Inviable", "Unviable", "Not alive".
const NEGATED_LIVE = /(?:^|[^\p{L}])(?:no|non|not|in|un)[\s_-]*(?:viv|viab|live|alive)/iu;

/** Whether a label's name says it holds live cells (used for the default grid). */
export function isLiveLabelName(name: string): boolean {
  return LIVE_WORD.test(name) && !DEAD_WORD.test(name) && !NEGATED_LIVE.test(name);
}

/**
 * The grid a new chamber starts with: a square in pixels, 0.8 of the
 * image's shorter side, centred; the four corner squares counted,
 * undiluted, and the labels whose names say "live" as live cells.
 */
export function defaultHemocytometer(image: Pick<AnalysisImage, 'width' | 'height'>, labels: readonly Label[]): HemocytometerGrid {
  const W = image.width;
  const H = image.height;
  const s = 0.8 * Math.min(W, H);
  return {
    box: { x: (W - s) / 2 / W, y: (H - s) / 2 / H, w: s / W, h: s / H },
    squares: [...defaultSquares],
    dilution: 1,
    liveLabelIds: labels.filter((l) => isLiveLabelName(l.name)).map((l) => l.id),
  };
}

/**
 * The large square (0..8) a point lies in, or −1 outside. A point on an
 * inner line belongs to the square to its right or below it; the grid's top
 * and left edges are inside, its right and bottom edges outside.
 */
export function squareIndex(box: Box, x: number, y: number): number {
  if (!(box.w > 0) || !(box.h > 0)) return -1;
  const rx = (x - box.x) / box.w;
  const ry = (y - box.y) / box.h;
  if (!(rx >= 0 && ry >= 0 && rx < 1 && ry < 1)) return -1;
  return Math.floor(ry * 3) * 3 + Math.floor(rx * 3);
}

/** The box of one large square, as fractions of the image. */
export function squareBox(box: Box, index: number): Box {
  const col = index % 3;
  const row = Math.floor(index / 3);
  return { x: box.x + (col * box.w) / 3, y: box.y + (row * box.h) / 3, w: box.w / 3, h: box.h / 3 };
}

/** Dilution as the chamber uses it: the grid's value when above 0, else 1. */
function usableDilution(dilution: number): number {
  return Number.isFinite(dilution) && dilution > 0 ? dilution : 1;
}

/** What a grid counts: a box with a label, left out when deleted (detections and reference marks alike). */
export type ChamberCell = Pick<Detection, 'x' | 'y' | 'w' | 'h' | 'labelId' | 'deleted'>;

const NO_CELLS: readonly ChamberCell[] = [];

/**
 * The cells the editor's grid counts: the image's detections, or, while the
 * user counts by reference without seeing the AI, only the reference marks,
 * so that no square tells what the AI found.
 */
export function chamberCells(image: Pick<AnalysisImage, 'detections' | 'reference'>, referenceMode: boolean): readonly ChamberCell[] {
  if (referenceMode) return image.reference?.marks ?? NO_CELLS;
  return image.detections;
}

export function computeHemocytometer(grid: HemocytometerGrid, detections: readonly ChamberCell[]): HemocytometerResult {
  const live = new Set(grid.liveLabelIds);
  const squares: HemocytometerSquare[] = Array.from({ length: 9 }, (_, index) => ({ index, total: 0, live: 0, byLabel: {} }));
  for (const d of detections) {
    if (d.deleted === true) continue;
    const index = squareIndex(grid.box, d.x + d.w / 2, d.y + d.h / 2);
    if (index < 0) continue;
    const square = squares[index];
    square.total += 1;
    if (live.has(d.labelId)) square.live += 1;
    square.byLabel[d.labelId] = (square.byLabel[d.labelId] ?? 0) + 1;
  }

  const chosen = new Set(grid.squares);
  const counted = squares.filter((s) => chosen.has(s.index));
  const n = counted.length;
  let cellsCounted = 0;
  let liveCounted = 0;
  for (const s of counted) {
    cellsCounted += s.total;
    liveCounted += s.live;
  }
  const factor = (1 / squareVolumeMl) * usableDilution(grid.dilution);
  const meanPerSquare = n > 0 ? cellsCounted / n : NaN;
  const liveChosen = grid.liveLabelIds.length > 0;
  // Without a live label there is no live count to speak of: the figures are
  // missing, not zero, so that no "0 % viable" reaches a report or an average.
  const liveConcentration = n > 0 && liveChosen ? (liveCounted / n) * factor : NaN;
  const viability = cellsCounted > 0 && liveChosen ? liveCounted / cellsCounted : NaN;
  const totals = counted.map((s) => s.total);
  const mean = meanOf(totals);
  const cv = n >= 2 && mean > 0 ? sampleSdOf(totals) / mean : NaN;

  const warnings: string[] = [];
  if (n === 0) warnings.push(chamberWarnings.noSquare);
  else if (cellsCounted === 0) warnings.push(chamberWarnings.noCells);
  else {
    if (counted.some((s) => s.total < 10)) warnings.push(chamberWarnings.fewCells);
    if (cv > 0.2) warnings.push(chamberWarnings.uneven(Math.round(cv * 100)));
  }
  if (!liveChosen) warnings.push(chamberWarnings.noLiveLabel);

  return {
    squares,
    counted,
    cellsCounted,
    liveCounted,
    meanPerSquare,
    concentration: meanPerSquare * factor,
    liveConcentration,
    viability,
    cv,
    warnings,
  };
}

export const superscriptDigits = '⁰¹²³⁴⁵⁶⁷⁸⁹';

const twoDecimalFormat = new Intl.NumberFormat('es-AR', {
  minimumFractionDigits: 2,
  maximumFractionDigits: 2,
  useGrouping: false,
});

function superscript(n: number): string {
  const digits = String(Math.abs(n))
    .split('')
    .map((c) => superscriptDigits[Number(c)])
    .join('');
  return n < 0 ? `⁻${digits}` : digits;
}

/**
 * "1,25 × 10⁶": a mantissa with two decimals and a power of ten; "0" for
 * zero and "–" for a number that is not finite. The mantissa is rounded
 * before the exponent is settled, so 999 999 is "1,00 × 10⁶".
 */
export function formatScientific(v: number): string {
  if (!Number.isFinite(v)) return MISSING;
  if (v === 0) return '0';
  const abs = Math.abs(v);
  let e = Math.floor(Math.log10(abs));
  // log10 can land a hair off for exact powers; keep the mantissa in [1, 10).
  if (abs / 10 ** e >= 10) e += 1;
  if (abs / 10 ** e < 1) e -= 1;
  let mantissa = Number((abs / 10 ** e).toFixed(2));
  if (mantissa >= 10) {
    e += 1;
    mantissa = Number((abs / 10 ** e).toFixed(2));
  }
  const sign = v < 0 ? '-' : '';
  return `${sign}${twoDecimalFormat.format(mantissa)} × 10${superscript(e)}`;
}

/** "cuadros 1, 3, 7, 9 · dilución 2": how a grid reads in the audit trail. */
export function hemocytometerSummary(grid: HemocytometerGrid): string {
  const squares = grid.squares.length > 0 ? grid.squares.map((i) => String(i + 1)).join(', ') : '—';
  return `cuadros ${squares} · dilución ${String(grid.dilution)}`;
}

/** The grid with one square counted or not, counted squares kept ascending. */
export function toggleSquare(grid: HemocytometerGrid, index: number): HemocytometerGrid {
  const squares = grid.squares.includes(index)
    ? grid.squares.filter((i) => i !== index)
    : [...grid.squares, index].sort((a, b) => a - b);
  return { ...grid, squares };
}

/** The grid with a label counted as live or not. */
export function toggleLiveLabel(grid: HemocytometerGrid, labelId: string): HemocytometerGrid {
  const liveLabelIds = grid.liveLabelIds.includes(labelId)
    ? grid.liveLabelIds.filter((id) => id !== labelId)
    : [...grid.liveLabelIds, labelId];
  return { ...grid, liveLabelIds };
}

/** The grid with a typed dilution, or none when the entry is not a finite number above 0. */
export function withDilution(grid: HemocytometerGrid, value: number): HemocytometerGrid | null {
  if (!Number.isFinite(value) || value <= 0) return null;
  return { ...grid, dilution: value };
}

/**
 * The grid resized to measure 3 mm at `umPerPx`, keeping its centre and
 * kept inside the image; none when 3 mm is larger than the image.
 */
export function fitGridToCalibration(
  grid: HemocytometerGrid,
  image: Pick<AnalysisImage, 'width' | 'height'>,
  umPerPx: number,
): HemocytometerGrid | null {
  const w = GRID_SIDE_UM / (umPerPx * image.width);
  const h = GRID_SIDE_UM / (umPerPx * image.height);
  if (!Number.isFinite(w) || !Number.isFinite(h) || !(w > 0) || !(h > 0) || w > 1 || h > 1) return null;
  const cx = grid.box.x + grid.box.w / 2;
  const cy = grid.box.y + grid.box.h / 2;
  return {
    ...grid,
    box: { x: Math.min(1 - w, Math.max(0, cx - w / 2)), y: Math.min(1 - h, Math.max(0, cy - h / 2)), w, h },
  };
}

/** What decides whether the grid overlay takes pointer presses. */
export interface OverlayClickState {
  locked: boolean;
  /** The canvas tool ("select", "rect", "ellipse", "point", "view"). */
  canvasTool: string;
  /** The quick counter runs: every click counts a cell. */
  counting: boolean;
  /** The reference count is open: clicks mark or pick reference marks. */
  referenceMode: boolean;
}

/**
 * Whether the grid overlay takes pointer presses (move, resize, toggle a
 * square): only with the select tool on an unlocked analysis, and never
 * while a counter or the reference count is open, so that their clicks
 * reach the canvas and the squares change only through the chamber itself.
 */
export function chamberTakesClicks(state: OverlayClickState): boolean {
  return !state.locked && !state.counting && !state.referenceMode && state.canvasTool === 'select';
}

/** A moved grid's place: x within −w/2 … 1 − w/2, y within −h/2 … 1 − h/2. */
export function clampGridMove(box: Box): Box {
  return {
    ...box,
    x: Math.min(1 - box.w / 2, Math.max(-box.w / 2, box.x)),
    y: Math.min(1 - box.h / 2, Math.max(-box.h / 2, box.y)),
  };
}

function findImage(analysisId: string, imageId: string): { analysis: Analysis; image: AnalysisImage } | null {
  const analysis = recordsHost()
    .project()
    ?.analyses.find((a) => a.id === analysisId);
  const image = analysis?.images.find((i) => i.id === imageId);
  return analysis && image ? { analysis, image } : null;
}

/**
 * Lays a grid on an image, or removes it with none, with one audit entry
 * naming the old and the new grid. Refused on a missing or locked analysis
 * or image, and for a removal where there is no grid. Used to place the
 * default grid, remove it, and undo either.
 */
export function setHemocytometer(
  analysisId: string,
  imageId: string,
  grid: HemocytometerGrid | null,
): { ok: boolean; prev?: HemocytometerGrid } {
  const found = findImage(analysisId, imageId);
  if (!found || found.analysis.locked) return { ok: false };
  const prev = found.image.hemocytometer;
  if (!grid && !prev) return { ok: false };
  writeGrid(analysisId, imageId, grid, {
    action: 'hemocytometer',
    imageId,
    from: prev ? hemocytometerSummary(prev) : NO_GRID,
    to: grid ? hemocytometerSummary(grid) : NO_GRID,
  });
  return { ok: true, prev };
}

/**
 * A change made on the grid overlay or in the chamber panel: stores the
 * grid with one audit entry naming the new grid. It takes no undo step.
 * Refused (false) on a locked or missing analysis or image.
 */
export function changeHemocytometer(analysisId: string, imageId: string, grid: HemocytometerGrid): boolean {
  const found = findImage(analysisId, imageId);
  if (!found || found.analysis.locked) return false;
  writeGrid(analysisId, imageId, grid, { action: 'hemocytometer', imageId, to: hemocytometerSummary(grid) });
  return true;
}

/** Grid and audit entry in one project update, so autosave never sees one without the other. */
function writeGrid(
  analysisId: string,
  imageId: string,
  grid: HemocytometerGrid | null,
  entry: { action: string; imageId: string; from?: string; to?: string },
): void {
  const h = recordsHost();
  const [stamped] = stampAudit([entry], h.now(), currentUserEmail());
  h.updateProject((p) =>
    mapAnalysis(p, analysisId, (a) =>
      withAudit(
        mapImage(a, imageId, (i) => {
          if (grid) return { ...i, hemocytometer: grid };
          const next = { ...i };
          delete next.hemocytometer;
          return next;
        }),
        [stamped],
      ),
    ),
  );
}

/** From this many shapes on the editor's canvas no number tags are drawn. */
export const TAG_LIMIT = 250;

/**
 * Whether the editor's canvas draws the cells' number tags: not from 250
 * shapes on, and not while the chamber's grid is shown, whose squares carry
 * their own numbers at their corners (a tag above a cell would sit on them).
 */
export function cellTagsShown(shapeCount: number, chamberShown: boolean): boolean {
  return shapeCount < TAG_LIMIT && !chamberShown;
}
