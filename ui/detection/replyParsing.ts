// Reading the model's detection reply. Models do not always answer the form
// they are asked for: the JSON comes wrapped in code fences or text, the list
// has another name, boxes come as objects, fractions or pixels, labels are
// invented and replies get cut off. Everything readable is read; what must
// be dropped is counted so the user is told, and only a reply with nothing
// usable fails.

import { makeId } from '../project/model';
import type { Detection, Label } from '../project/types';
import { ProviderError } from '../providers/errors';
import { readReplyJson, replyValueText } from '../providers/replyJson';
import { pluralize } from '../shell/format';

/** Names accepted for the detection list, compared after `normalizeLabelName`. */
export const detectionListKeys: readonly string[] = [
  'detections',
  'cells',
  'celulas',
  'objects',
  'results',
  'items',
  'boxes',
  'predictions',
  'annotations',
  'data',
  'output',
];

const FRACTION_LIMIT = 1.5;
const PIXEL_LIMIT = 1020;
const DEFAULT_SCALE = 1000;
const MIN_SIDE = 0.002;

export const NOT_JSON_TEXT = 'La respuesta del modelo no es JSON válido';
export const NO_LIST_TEXT = 'La respuesta del modelo no trae una lista de detecciones reconocible';
export const UNKNOWN_SCALE_TEXT =
  'La IA devolvió coordenadas fuera de la escala 0–1000 y no se pudo saber en qué escala estaban: revisá que las cajas estén bien ubicadas.';

/** What one reply (or, summed, one image) had to leave out. */
export interface DropStats {
  unknownLabel: number;
  /** The distinct label texts behind `unknownLabel`, trimmed, first seen first. */
  unknownNames: string[];
  badBox: number;
  tiny: number;
  outside: number;
  unknownScale: number;
}

export interface SentSize {
  width: number;
  height: number;
}

export interface ParsedDetections {
  detections: Detection[];
  stats: DropStats;
}

/** [ymin, xmin, ymax, xmax] as the reply gave them. */
export type RawBox = [number, number, number, number];

export function emptyDropStats(): DropStats {
  return { unknownLabel: 0, unknownNames: [], badBox: 0, tiny: 0, outside: 0, unknownScale: 0 };
}

/** Adds `source` into `target` (names appended without repeats); answers `target`. */
export function addDropStats(target: DropStats, source: DropStats): DropStats {
  target.unknownLabel += source.unknownLabel;
  target.badBox += source.badBox;
  target.tiny += source.tiny;
  target.outside += source.outside;
  target.unknownScale += source.unknownScale;
  for (const name of source.unknownNames) {
    if (!target.unknownNames.includes(name)) target.unknownNames.push(name);
  }
  return target;
}

/** Lower case, without accents, guillemets or quotes, trimmed. */
export function normalizeLabelName(text: string): string {
  return text
    .toLowerCase()
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .replace(/[«»"']/g, '')
    .trim();
}

type Entry = Record<string, unknown>;

function isObject(value: unknown): value is Entry {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function isPresent(value: unknown): boolean {
  return value !== undefined && value !== null;
}

const BOX_KEYS = ['box_2d', 'box2d', 'box', 'bbox'] as const;
const CORNER_KEYS = ['ymin', 'xmin', 'ymax', 'xmax'] as const;
const LABEL_KEYS = ['label', 'class', 'category'] as const;

/** Whether an object is itself one detection: a label and a box. */
function isSingleDetection(v: Entry): boolean {
  const hasLabel = LABEL_KEYS.some((key) => isPresent(v[key]));
  const hasBox = BOX_KEYS.some((key) => isPresent(v[key])) || CORNER_KEYS.every((key) => isPresent(v[key]));
  return hasLabel && hasBox;
}

/**
 * The detection list inside a parsed reply: a bare array; a member with one
 * of the accepted list names; the only array member; a single detection
 * object (as a list of one); or the same one level down.
 */
export function findDetectionList(v: unknown, depth = 0): unknown[] | undefined {
  if (Array.isArray(v)) return v;
  if (!isObject(v)) return undefined;
  const members = Object.entries(v);
  for (const [key, value] of members) {
    if (Array.isArray(value) && detectionListKeys.includes(normalizeLabelName(key))) return value;
  }
  // One detection on its own is a list of one; checked before the only-array
  // rule, which would otherwise take its box's four numbers for the list.
  if (isSingleDetection(v)) return [v];
  const arrays = members.filter(([, value]) => Array.isArray(value));
  if (arrays.length === 1) return arrays[0][1] as unknown[];
  if (depth === 0) {
    const objects = members.filter(([, value]) => isObject(value));
    if (objects.length === 1) return findDetectionList(objects[0][1], 1);
  }
  return undefined;
}

function toNumber(value: unknown): number {
  if (typeof value === 'number') return value;
  if (typeof value === 'string' && value.trim() !== '') return Number(value);
  return NaN;
}

/** The box of one list entry as four finite numbers, or nothing. */
export function readBox(e: unknown): RawBox | undefined {
  if (!isObject(e)) return undefined;
  const key = BOX_KEYS.find((k) => isPresent(e[k]));
  const value = key === undefined ? undefined : e[key];
  let raw: unknown[];
  if (Array.isArray(value)) {
    if (value.length !== 4) return undefined;
    raw = value;
  } else {
    const source = isObject(value) ? value : e;
    if (!CORNER_KEYS.every((k) => isPresent(source[k]))) return undefined;
    raw = CORNER_KEYS.map((k) => source[k]);
  }
  const box = raw.map(toNumber);
  return box.every(Number.isFinite) ? (box as RawBox) : undefined;
}

function parseLenient(reply: string): unknown {
  const read = readReplyJson(reply);
  if (!read) throw new ProviderError('BAD_RESPONSE', NOT_JSON_TEXT);
  return read.value;
}

function labelText(e: Entry): string {
  const key = LABEL_KEYS.find((k) => isPresent(e[k]));
  return key === undefined ? '' : replyValueText(e[key]);
}

/**
 * Turns one reply into detections with fractions of the image or tile sent.
 * `sent` is that image's size in pixels, used when the boxes turn out to be
 * pixels. Throws a `BAD_RESPONSE` `ProviderError` only when nothing usable
 * can be read.
 */
export function parseDetectionReply(reply: string, labels: readonly Label[], sent?: SentSize): ParsedDetections {
  const list = findDetectionList(parseLenient(reply));
  if (!list) throw new ProviderError('BAD_RESPONSE', NO_LIST_TEXT);

  const byName = new Map<string, Label>();
  for (const label of labels) byName.set(normalizeLabelName(label.name), label);

  const boxes = list.map(readBox);
  const readable = boxes.filter((b): b is RawBox => b !== undefined);
  if (list.length > 0 && readable.length === 0) {
    throw new ProviderError(
      'BAD_RESPONSE',
      `La respuesta del modelo no trae coordenadas reconocibles (${pluralize(list.length, 'detección', 'detecciones')} sin box_2d)`,
    );
  }

  const stats = emptyDropStats();
  let m = 0;
  for (const box of readable) for (const v of box) m = Math.max(m, Math.abs(v));
  let xScale = DEFAULT_SCALE;
  let yScale = DEFAULT_SCALE;
  if (readable.length > 0 && m <= FRACTION_LIMIT) {
    xScale = 1;
    yScale = 1;
  } else if (m > PIXEL_LIMIT) {
    if (sent && sent.width > 0 && sent.height > 0) {
      xScale = sent.width;
      yScale = sent.height;
    } else {
      stats.unknownScale = readable.length;
    }
  }

  const detections: Detection[] = [];
  list.forEach((entry, i) => {
    const box = boxes[i];
    if (!box || !isObject(entry)) {
      stats.badBox++;
      return;
    }
    const text = labelText(entry);
    const label = byName.get(normalizeLabelName(text));
    if (!label) {
      stats.unknownLabel++;
      const name = text.trim();
      if (name && !stats.unknownNames.includes(name)) stats.unknownNames.push(name);
      return;
    }
    const [b0, b1, b2, b3] = box;
    let ymin = Math.min(b0, b2) / yScale;
    let ymax = Math.max(b0, b2) / yScale;
    let xmin = Math.min(b1, b3) / xScale;
    let xmax = Math.max(b1, b3) / xScale;
    if (xmin >= 1 || ymin >= 1 || xmax <= 0 || ymax <= 0) {
      stats.outside++;
      return;
    }
    xmin = Math.min(1, Math.max(0, xmin));
    ymin = Math.min(1, Math.max(0, ymin));
    xmax = Math.min(1, Math.max(0, xmax));
    ymax = Math.min(1, Math.max(0, ymax));
    if (xmax - xmin < MIN_SIDE || ymax - ymin < MIN_SIDE) {
      stats.tiny++;
      return;
    }
    const detection: Detection = {
      id: makeId('d_'),
      shape: entry.shape === 'rect' ? 'rect' : 'ellipse',
      x: xmin,
      y: ymin,
      w: xmax - xmin,
      h: ymax - ymin,
      labelId: label.id,
      source: 'ai',
    };
    if (typeof entry.confidence === 'number') detection.confidence = entry.confidence;
    detections.push(detection);
  });
  return { detections, stats };
}

function ending(count: number): string {
  return count === 1 ? 'no se contó' : 'no se contaron';
}

function detections(count: number): string {
  return pluralize(count, 'detección', 'detecciones');
}

/** The texts that tell the user what was dropped, stored as the image's issues. */
export function dropStatsIssues(stats: DropStats): string[] {
  const issues: string[] = [];
  if (stats.unknownLabel) {
    const kind = stats.unknownLabel === 1 ? 'una etiqueta desconocida' : 'etiquetas desconocidas';
    const shown = stats.unknownNames.slice(0, 3).map((name) => `«${name}»`).join(', ');
    const more = stats.unknownNames.length > 3 ? '…' : '';
    const names = stats.unknownNames.length > 0 ? ` (${shown}${more})` : '';
    issues.push(`La IA devolvió ${detections(stats.unknownLabel)} con ${kind}${names}; ${ending(stats.unknownLabel)}.`);
  }
  if (stats.badBox) {
    issues.push(`La IA devolvió ${detections(stats.badBox)} sin coordenadas válidas; ${ending(stats.badBox)}.`);
  }
  if (stats.tiny) {
    issues.push(`${detections(stats.tiny)} con una caja demasiado chica (casi un punto); ${ending(stats.tiny)}.`);
  }
  if (stats.outside) {
    issues.push(`${detections(stats.outside)} fuera de la imagen; ${ending(stats.outside)}.`);
  }
  if (stats.unknownScale) issues.push(UNKNOWN_SCALE_TEXT);
  return issues;
}
