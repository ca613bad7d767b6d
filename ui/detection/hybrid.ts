// Detection with local segmentation: Cellpose finds where the cells are; in
// local mode they are the result, in hybrid mode the AI model only labels
// the numbered candidates, drawn on the image in chunks of 120.

import { callModel, type MessagePart, type RetryListener } from '../providers/client';
import type { ProviderId } from '../providers/catalog';
import { LocalModelError, TruncatedReplyError } from '../providers/errors';
import { readReplyJson, replyValueText } from '../providers/replyJson';
import { withStoredImage } from '../images/imageCache';
import { createCanvas } from '../images/importImages';
import { countNoun } from '../shell/format';
import { segmentLocally, storageService } from '../shell/services';
import { makeId } from '../project/model';
import type { Box, Detection, Label, LocalModelSettings, Project, Usage } from '../project/types';
import { buildPromptSections, canvasToJpegDataUrl, exampleParts, splitDataUrl, type EncodedImage, type LabelCrops } from './requests';

export interface CellposeCandidate extends Box {
  /** 1, 2, 3, … in the order Cellpose lists the cells. */
  id: number;
  /** Pixels. */
  area: number;
}

export interface CellposeCandidates {
  candidates: CellposeCandidate[];
  /** Fragments left out. */
  dropped: number;
  /** The area (px) below which a cell counted as a fragment. */
  minArea: number;
}

export const candidateBoxColor = '#00e5ff';
export const fullView: Box = { x: 0, y: 0, w: 1, h: 1 };
export const ignoreLabel = 'ignorar';
export const CANDIDATES_PER_REQUEST = 120;
export const FRAGMENT_MIN_AREA_PX = 20;
export const FRAGMENT_MEDIAN_SHARE = 0.15;
const OVERLAY_MAX_SIDE = 1536;
const OVERLAY_JPEG_QUALITY = 0.92;
const UNANSWERED_SHARE_THAT_FAILS = 0.1;

export const truncatedClassificationText = 'La respuesta se cortó antes de clasificar todas las candidatas. Probá de nuevo.';

const LOCAL_SETUP_FAILURES = ['no se pudo ejecutar python', 'no module named', 'solo funciona en la app de escritorio'];

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/**
 * The cells that Cellpose finds on a stored image, fragments left out (area
 * below 20 px or below 15 % of the median area, whichever is larger).
 */
export async function findCellposeCandidates(
  projectsDir: string,
  projectId: string,
  imageId: string,
  local: LocalModelSettings,
): Promise<CellposeCandidates> {
  let segmentation;
  try {
    const blob = await storageService.readImage(projectsDir, projectId, imageId);
    segmentation = await segmentLocally(new Uint8Array(await blob.arrayBuffer()), {
      python: local.python,
      model: local.model,
      diameter: local.diameter,
      useGpu: local.useGpu,
    });
  } catch (error) {
    const message = messageOf(error);
    const lower = message.toLowerCase();
    if (LOCAL_SETUP_FAILURES.some((text) => lower.includes(text))) throw new LocalModelError(message);
    throw new Error(message);
  }
  const cells = segmentation.cells ?? [];
  if (cells.length === 0) return { candidates: [], dropped: 0, minArea: FRAGMENT_MIN_AREA_PX };
  const areas = cells.map((cell) => cell.area).sort((a, b) => a - b);
  const median = areas[Math.floor(areas.length / 2)];
  const minArea = Math.max(FRAGMENT_MIN_AREA_PX, FRAGMENT_MEDIAN_SHARE * median);
  const { width, height } = segmentation;
  const candidates = cells
    .filter((cell) => cell.area >= minArea)
    .map((cell, k) => ({
      id: k + 1,
      x: cell.x / width,
      y: cell.y / height,
      w: cell.w / width,
      h: cell.h / height,
      area: cell.area,
    }));
  return { candidates, dropped: cells.length - candidates.length, minArea };
}

/** Local mode: every candidate is a cell of the given label. */
export function candidatesToDetections(candidates: readonly CellposeCandidate[], labelId: string): Detection[] {
  return candidates.map((c) => ({ id: makeId('d_'), shape: 'ellipse', x: c.x, y: c.y, w: c.w, h: c.h, labelId, source: 'ai' }));
}

/** Integer 0..1000 of a fraction. */
export function toPermille(fraction: number): number {
  return Math.round(Math.min(1, Math.max(0, fraction)) * 1000);
}

/**
 * The image region `view` (fractions) with the candidates drawn as numbered
 * cyan rectangles, as JPEG of at most 1536 px. Display adjustments are not
 * applied: the model sees the stored pixels.
 */
export async function drawCandidateOverlay(
  projectId: string,
  imageId: string,
  candidates: readonly CellposeCandidate[],
  view: Box = fullView,
  longest: number = OVERLAY_MAX_SIDE,
): Promise<EncodedImage> {
  return withStoredImage(projectId, imageId, (image) => {
    const W = image.naturalWidth;
    const H = image.naturalHeight;
    const vx = view.x * W;
    const vy = view.y * H;
    const vw = view.w * W;
    const vh = view.h * H;
    const scale = Math.min(1, longest / Math.max(vw, vh));
    const a = Number.isFinite(scale) && scale > 0 ? scale : 1;
    const width = Math.round(Math.max(1, vw * a));
    const height = Math.round(Math.max(1, vh * a));
    const canvas = createCanvas(width, height);
    const ctx = canvas.getContext('2d');
    if (!ctx) throw new Error('No se pudo preparar el lienzo de la imagen.');
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = 'high';
    ctx.drawImage(image, vx, vy, vw, vh, 0, 0, width, height);

    const lineWidth = Math.max(1, Math.round(width / 900));
    const fontSize = Math.max(11, Math.round(width / 110));
    ctx.lineWidth = lineWidth;
    ctx.font = `600 ${fontSize}px sans-serif`;
    ctx.textBaseline = 'top';
    for (const c of candidates) {
      const left = ((c.x - view.x) / view.w) * width;
      const top = ((c.y - view.y) / view.h) * height;
      const rw = (c.w / view.w) * width;
      const rh = (c.h / view.h) * height;
      ctx.strokeStyle = candidateBoxColor;
      ctx.strokeRect(left, top, rw, rh);
      const text = String(c.id);
      const tagWidth = ctx.measureText(text).width + 4;
      const above = top - fontSize - 2;
      const tagTop = above >= 0 ? above : top + 1;
      ctx.fillStyle = 'rgba(0, 0, 0, 0.75)';
      ctx.fillRect(left, tagTop, tagWidth, fontSize + 2);
      ctx.fillStyle = candidateBoxColor;
      ctx.fillText(text, left + 2, tagTop + 1);
    }
    return splitDataUrl(canvasToJpegDataUrl(canvas, OVERLAY_JPEG_QUALITY));
  });
}

/** The task of one classification request: the candidates of one view with their boxes. */
export function buildClassificationTask(candidates: readonly CellposeCandidate[], view: Box = fullView): string {
  const lines = candidates.map((c) => {
    const ymin = toPermille((c.y - view.y) / view.h);
    const xmin = toPermille((c.x - view.x) / view.w);
    const ymax = toPermille((c.y + c.h - view.y) / view.h);
    const xmax = toPermille((c.x + c.w - view.x) / view.w);
    return `${c.id}: [${ymin}, ${xmin}, ${ymax}, ${xmax}]`;
  });
  return [
    '## Tarea',
    'Un modelo de segmentación ya encontró las células candidatas de la última imagen. Cada una está marcada con un rectángulo celeste y un número (id).',
    'Clasificá cada candidata con una de las etiquetas exactas de la lista, o con "ignorar" si no corresponde a ninguna o si las reglas dicen ignorarla (cortada por el borde, artefacto, superpuesta, etc.). No agregues células nuevas.',
    '',
    'Candidatas de esta imagen (id: [ymin, xmin, ymax, xmax] en coordenadas 0–1000):',
    ...lines,
    '',
    'Respondé únicamente con JSON válido, sin texto adicional, con una entrada por cada id:',
    '{"cells":[{"id":12,"label":"<nombre exacto o ignorar>","confidence":0.9}]}',
  ].join('\n');
}

export interface ClassificationAnswer {
  id: number;
  label: string;
  confidence?: number;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function answerId(value: unknown): number {
  if (typeof value === 'number') return value;
  if (typeof value === 'string' && value.trim() !== '') return Number(value);
  return NaN;
}

/** The answers of one classification reply; throws when the text is not JSON. */
export function parseClassificationReply(text: string): ClassificationAnswer[] {
  const read = readReplyJson(text);
  if (!read) throw new SyntaxError('La respuesta no es JSON');
  const value = read.value;
  let list: unknown[] = [];
  if (isRecord(value) && Array.isArray(value.cells)) list = value.cells;
  else if (Array.isArray(value)) list = value;
  else if (isRecord(value)) {
    const arrays = Object.values(value).filter(Array.isArray);
    if (arrays.length === 1) list = arrays[0];
  }
  const answers: ClassificationAnswer[] = [];
  for (const entry of list) {
    if (!isRecord(entry)) continue;
    const id = answerId(entry.id);
    if (!Number.isFinite(id)) continue;
    const answer: ClassificationAnswer = { id, label: replyValueText(entry.label) };
    if (typeof entry.confidence === 'number') answer.confidence = entry.confidence;
    answers.push(answer);
  }
  return answers;
}

export interface ClassificationContext {
  project: Pick<Project, 'id'>;
  imageId: string;
  provider: ProviderId;
  model: string;
  about: string;
  rules: string;
  labels: readonly Label[];
  crops: readonly LabelCrops[];
  normalize: (text: string) => string;
  /** Tile plan of the image (pixels of the full image), or none. */
  tiles?: readonly Box[] | null;
  imageW?: number;
  imageH?: number;
  onUsage?: (usage: Usage, info: { model: string; version?: string }) => void;
  /** True once no further call may start (see `callModel`). */
  stopped?: () => boolean;
  /** Told when a call waits before trying again (see `callModel`). */
  onRetry?: RetryListener;
}

export interface ClassificationResult {
  detections: Detection[];
  usage: Usage;
  ignored: number;
  unanswered: number;
  issues: string[];
}

interface Chunk {
  view: Box;
  candidates: CellposeCandidate[];
}

function chunksOf(candidates: CellposeCandidate[], view: Box, into: Chunk[]): void {
  for (let i = 0; i < candidates.length; i += CANDIDATES_PER_REQUEST) {
    into.push({ view, candidates: candidates.slice(i, i + CANDIDATES_PER_REQUEST) });
  }
}

/**
 * Cuts the candidates into requests of at most 120: with a plan of several
 * tiles each candidate goes to the tile whose centre is nearest its own
 * (first tile on a tie) and is shown in that tile; else the whole image.
 */
export function classificationChunks(
  candidates: readonly CellposeCandidate[],
  tiles: readonly Box[] | null | undefined,
  imageW: number | undefined,
  imageH: number | undefined,
): Chunk[] {
  const ordered = [...candidates].sort((a, b) => a.y - b.y || a.x - b.x);
  const chunks: Chunk[] = [];
  if (tiles && tiles.length > 1 && imageW && imageH) {
    const perTile: CellposeCandidate[][] = tiles.map(() => []);
    for (const c of ordered) {
      const cx = (c.x + c.w / 2) * imageW;
      const cy = (c.y + c.h / 2) * imageH;
      let best = 0;
      let bestDistance = Infinity;
      tiles.forEach((tile, i) => {
        const d = Math.hypot(tile.x + tile.w / 2 - cx, tile.y + tile.h / 2 - cy);
        if (d < bestDistance) {
          bestDistance = d;
          best = i;
        }
      });
      perTile[best].push(c);
    }
    tiles.forEach((tile, i) => {
      const view = { x: tile.x / imageW, y: tile.y / imageH, w: tile.w / imageW, h: tile.h / imageH };
      chunksOf(perTile[i], view, chunks);
    });
  } else {
    chunksOf(ordered, fullView, chunks);
  }
  return chunks;
}

function endingFor(n: number): string {
  return n === 1 ? 'no se contó' : 'no se contaron';
}

/**
 * Hybrid mode: asks the model for a label per candidate, chunk by chunk,
 * once more for the ones it left out; fails the image when more than 10 %
 * stay unanswered.
 */
export async function classifyCandidates(ctx: ClassificationContext, candidates: readonly CellposeCandidate[]): Promise<ClassificationResult> {
  const usage: Usage = { calls: 0, inputTokens: 0, outputTokens: 0 };
  if (candidates.length === 0) return { detections: [], usage, ignored: 0, unanswered: 0, issues: [] };

  const { intro, labelsSection } = buildPromptSections(ctx.about, ctx.rules, ctx.labels);
  const head: MessagePart[] = [{ kind: 'text', text: `${intro}\n\n${labelsSection}` }, ...exampleParts(ctx.labels, ctx.crops)];
  const byName = new Map<string, Label>();
  for (const label of ctx.labels) byName.set(ctx.normalize(label.name), label);

  const detections: Detection[] = [];
  let ignored = 0;
  let unmatched = 0;
  const unmatchedNames: string[] = [];

  // One request; answers the candidates it left unanswered.
  const ask = async (view: Box, chunk: CellposeCandidate[]): Promise<CellposeCandidate[]> => {
    const overlay = await drawCandidateOverlay(ctx.project.id, ctx.imageId, chunk, view);
    const whole = view.x === 0 && view.y === 0 && view.w === 1 && view.h === 1;
    const parts: MessagePart[] = [
      ...head,
      { kind: 'text', text: buildClassificationTask(chunk, view) },
      {
        kind: 'text',
        text: whole
          ? 'Imagen con las candidatas numeradas:'
          : 'Mosaico de la foto (a resolución completa) con las candidatas numeradas; las coordenadas son relativas a este mosaico:',
      },
      { kind: 'image', mime: overlay.mime, base64: overlay.base64 },
    ];
    let reply;
    try {
      reply = await callModel(ctx.provider, ctx.model, parts, { onUsage: ctx.onUsage, stopped: ctx.stopped, onRetry: ctx.onRetry });
    } catch (error) {
      if (error instanceof TruncatedReplyError) throw new Error(truncatedClassificationText);
      throw error;
    }
    usage.calls += reply.usage.calls;
    usage.inputTokens += reply.usage.inputTokens;
    usage.outputTokens += reply.usage.outputTokens;
    let answers: ClassificationAnswer[] = [];
    try {
      answers = parseClassificationReply(reply.text);
    } catch {
      // Not JSON: no answers; the re-ask and the 10 % rule decide.
    }
    const byId = new Map(chunk.map((c) => [c.id, c]));
    const answered = new Set<number>();
    for (const answer of answers) {
      const candidate = byId.get(answer.id);
      if (!candidate || answered.has(answer.id)) continue;
      answered.add(answer.id);
      const label = byName.get(ctx.normalize(answer.label));
      if (label) {
        const detection: Detection = {
          id: makeId('d_'),
          shape: 'ellipse',
          x: candidate.x,
          y: candidate.y,
          w: candidate.w,
          h: candidate.h,
          labelId: label.id,
          source: 'ai',
        };
        if (answer.confidence !== undefined) detection.confidence = answer.confidence;
        detections.push(detection);
      } else if (ctx.normalize(answer.label) === ignoreLabel) {
        ignored++;
      } else {
        unmatched++;
        const name = answer.label.trim();
        if (name !== '' && !unmatchedNames.includes(name)) unmatchedNames.push(name);
      }
    }
    return chunk.filter((c) => !answered.has(c.id));
  };

  let unanswered = 0;
  for (const chunk of classificationChunks(candidates, ctx.tiles, ctx.imageW, ctx.imageH)) {
    const missing = await ask(chunk.view, chunk.candidates);
    if (missing.length > 0) unanswered += (await ask(chunk.view, missing)).length;
  }

  const total = candidates.length;
  const ofTotal = `${total} ${countNoun(total, 'célula candidata', 'células candidatas')}`;
  if (unanswered > UNANSWERED_SHARE_THAT_FAILS * total) {
    throw new Error(
      `La IA no respondió por ${unanswered} de ${ofTotal}, aun después de volver a preguntar. Probá de nuevo esta imagen.`,
    );
  }
  const issues: string[] = [];
  if (unanswered > 0) {
    issues.push(`La IA no clasificó ${unanswered} de ${ofTotal} (sin respuesta); ${endingFor(unanswered)}.`);
  }
  if (unmatched > 0) {
    const kind = unmatched === 1 ? 'candidata con una etiqueta desconocida' : 'candidatas con etiquetas desconocidas';
    const names = unmatchedNames.length > 0 ? ` (${unmatchedNames.slice(0, 3).map((n) => `«${n}»`).join(', ')})` : '';
    issues.push(`La IA clasificó ${unmatched} ${kind}${names}; ${endingFor(unmatched)}.`);
  }
  return { detections, usage, ignored: ignored + unmatched, unanswered, issues };
}
