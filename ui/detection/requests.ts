// What the AI model sees in one cloud detection call: the prompt sections,
// the hand-marked example crops grouped by label, an optional tile note and
// the image (or tile) itself as JPEG, as an ordered list of message parts.

import type { MessagePart } from '../providers/client';
import { trainingMarksByLabel, type TrainingExample } from '../project/model';
import type { LabelCrops } from '../project/runContext';
import type { Box, DisplaySettings, Label, Project } from '../project/types';
import { AI_MAX_SIDE, EMPTY_CANVAS_TEXT, EXAMPLE_MAX_SIDE, EXAMPLE_PAD, NOT_JPEG_TEXT } from './requestGeometry';
import type { RequestImageSpec } from './requestImageCore';
import { storedImageForAI, type EncodedImage } from './requestImages';

export { AI_MAX_SIDE, EMPTY_CANVAS_TEXT, NOT_JPEG_TEXT, exampleCropGeometry, fitLongestSide } from './requestGeometry';
export type { EncodedImage } from './requestImages';

export const EXAMPLES_PER_LABEL = 5;

export type { LabelCrops } from '../project/runContext';

/** A tile of a larger photo as the tile note and the tile encoder see it. */
export interface TileNote {
  /** Tile rectangle in pixels of the full image. */
  x: number;
  y: number;
  w: number;
  h: number;
  /** 1-based. */
  number: number;
  count: number;
  imageW: number;
  imageH: number;
}

export interface PromptSections {
  intro: string;
  labelsSection: string;
  task: string;
}

// ---------------------------------------------------------------- encoding

/** Splits "data:<mime>;base64,<data>" into its MIME type and Base64 text. */
export function splitDataUrl(dataUrl: string): EncodedImage {
  const semicolon = dataUrl.indexOf(';');
  const comma = dataUrl.indexOf(',');
  return {
    mime: dataUrl.slice(5, semicolon < 0 ? undefined : semicolon),
    base64: comma < 0 ? '' : dataUrl.slice(comma + 1),
  };
}

// Every JPEG stream starts with the SOI marker FF D8 FF, which is "/9j/" in
// Base64; a canvas that cannot write JPEG quietly answers PNG instead.
function isJpegBase64(base64: string): boolean {
  return base64.startsWith('/9j/');
}

/**
 * Encodes a canvas as a JPEG data URL and makes sure the web view really
 * produced JPEG: a canvas asked for a type it cannot write answers PNG (and
 * an empty canvas answers "data:,"), which would reach the provider under a
 * wrong type.
 */
export function canvasToJpegDataUrl(canvas: HTMLCanvasElement, quality: number): string {
  const url = canvas.toDataURL('image/jpeg', quality);
  const { mime, base64 } = splitDataUrl(url);
  if (base64 === '') throw new Error(EMPTY_CANVAS_TEXT);
  if (mime !== 'image/jpeg' || !isJpegBase64(base64)) throw new Error(NOT_JPEG_TEXT);
  return url;
}

/** What the whole picture is asked as, at most `longest` px on its longer side. */
export function wholeImageSpec(longest: number = AI_MAX_SIDE): RequestImageSpec {
  return { kind: 'whole', longest };
}

/** What a tile (pixels of the full image) is asked as, at most `longest` px on its longer side. */
export function tileSpec(tile: Box, longest: number = AI_MAX_SIDE): RequestImageSpec {
  return { kind: 'tile', tile: { x: tile.x, y: tile.y, w: tile.w, h: tile.h }, longest };
}

/** The whole stored image as JPEG, at most `longest` px on its longer side. */
export function encodeImageForAI(
  projectId: string,
  imageId: string,
  longest: number = AI_MAX_SIDE,
  display?: DisplaySettings | null,
): Promise<EncodedImage> {
  return storedImageForAI(projectId, imageId, wholeImageSpec(longest), display);
}

/** One tile (pixels of the full image) as JPEG, at most `longest` px on its longer side. */
export function encodeTileForAI(
  projectId: string,
  imageId: string,
  tile: Box,
  longest: number = AI_MAX_SIDE,
  display?: DisplaySettings | null,
): Promise<EncodedImage> {
  return storedImageForAI(projectId, imageId, tileSpec(tile, longest), display);
}

export interface CropOptions {
  pad?: number;
  max?: number;
  display?: DisplaySettings | null;
}

/** A JPEG data URL of one hand-marked cell with its margin. */
export async function cropExample(projectId: string, imageId: string, mark: Box, options: CropOptions = {}): Promise<string> {
  const spec: RequestImageSpec = {
    kind: 'crop',
    mark: { x: mark.x, y: mark.y, w: mark.w, h: mark.h },
    pad: options.pad ?? EXAMPLE_PAD,
    max: options.max ?? EXAMPLE_MAX_SIDE,
  };
  const crop = await storedImageForAI(projectId, imageId, spec, options.display);
  return `data:${crop.mime};base64,${crop.base64}`;
}

// ---------------------------------------------------------------- examples

/**
 * Chooses at most `limit` examples spread over the images: the first mark
 * of every image (in order of first appearance) before any second mark.
 */
export function pickExamples<T extends { image: { id: string } }>(entries: readonly T[], limit: number = EXAMPLES_PER_LABEL): T[] {
  const groups = new Map<string, T[]>();
  for (const entry of entries) {
    const group = groups.get(entry.image.id);
    if (group) group.push(entry);
    else groups.set(entry.image.id, [entry]);
  }
  const chosen: T[] = [];
  for (let k = 0; chosen.length < limit; k++) {
    let found = false;
    for (const group of groups.values()) {
      if (chosen.length >= limit) break;
      if (k < group.length) {
        chosen.push(group[k]);
        found = true;
      }
    }
    if (!found) break;
  }
  return chosen;
}

/** The example mark ids of every label, labels in project order. */
export function chooseExampleMarkIds(project: Pick<Project, 'labels' | 'trainingImages'>): string[] {
  const byLabel = trainingMarksByLabel(project);
  const ids: string[] = [];
  for (const label of project.labels) {
    for (const entry of pickExamples(byLabel.get(label.id) ?? [])) ids.push(entry.mark.id);
  }
  return ids;
}

/** The project's display settings when they also apply to the AI. */
export function displayForAI(project: Pick<Project, 'display'>): DisplaySettings | undefined {
  return project.display?.applyToAI ? project.display : undefined;
}

function examplesOf(entries: readonly TrainingExample[], markIds: readonly string[] | undefined | null): TrainingExample[] {
  if (!markIds) return pickExamples(entries);
  const chosen: TrainingExample[] = [];
  for (const id of markIds) for (const entry of entries) if (entry.mark.id === id) chosen.push(entry);
  return chosen;
}

/**
 * The example crops of every project label, in label order. With frozen
 * mark ids only those marks are cut (marks deleted or relabelled since give
 * nothing); a crop that cannot be made is skipped. All are asked for at
 * once (the backend's queue makes a few at a time, each training picture
 * decoded once), so a run's first call waits for the slowest crop, not for
 * their sum.
 */
export async function collectExampleCrops(
  project: Pick<Project, 'id' | 'labels' | 'trainingImages' | 'display'>,
  markIds?: readonly string[] | null,
): Promise<LabelCrops[]> {
  const byLabel = trainingMarksByLabel(project);
  const display = displayForAI(project);
  const crop = async (entry: TrainingExample): Promise<EncodedImage | undefined> => {
    try {
      return splitDataUrl(await cropExample(project.id, entry.image.id, entry.mark, { display }));
    } catch {
      // An unreadable example only means one crop fewer.
      return undefined;
    }
  };
  return Promise.all(
    project.labels.map(async (label) => {
      const made = await Promise.all(examplesOf(byLabel.get(label.id) ?? [], markIds).map(crop));
      return { labelId: label.id, crops: made.filter((c): c is EncodedImage => c !== undefined) };
    }),
  );
}

// ------------------------------------------------------------------ prompt

function filled(text: string | undefined): string {
  const trimmed = (text ?? '').trim();
  return trimmed === '' ? '(sin completar)' : trimmed;
}

const TASK_LINES = [
  '## Tarea',
  'Analizá la última imagen. Detectá cada célula u objeto que corresponda a alguna de las etiquetas y ubicalo con una caja ajustada a su contorno.',
  'Usá solamente los nombres de etiqueta exactos de la lista. Si algo no corresponde a ninguna etiqueta o las reglas dicen ignorarlo, no lo incluyas.',
  'Listá todas las células, una por una, aunque sean cientos: no resumas ni cortes la lista.',
  '',
  'Respondé únicamente con JSON válido, sin texto adicional, con esta forma:',
  '{"detections":[{"label":"<nombre exacto>","box_2d":[ymin,xmin,ymax,xmax],"shape":"ellipse","confidence":0.0}]}',
  'Las coordenadas de box_2d son enteros de 0 a 1000 relativos al alto (y) y al ancho (x) de la imagen.',
  'shape es "ellipse" para células redondeadas o "rect" para el resto. confidence va de 0 a 1.',
];

export const EXAMPLES_HEADING = '## Ejemplos marcados a mano';
const EXAMPLES_INTRO = `${EXAMPLES_HEADING}\nRecortes de células que el usuario etiquetó, agrupados por etiqueta:`;

export function buildPromptSections(about: string, rules: string, labels: readonly Label[]): PromptSections {
  const intro = [
    'Sos un asistente de análisis de imágenes de microscopía para un laboratorio. Tu tarea es detectar, clasificar y contar células.',
    '',
    '## De qué se trata',
    filled(about),
    '',
    '## Lógica y reglas',
    filled(rules),
  ].join('\n');
  const labelLines = labels.map((label) => {
    const description = (label.description ?? '').trim();
    return `- «${label.name}»${description ? `: ${description}` : ''}`;
  });
  const labelsSection = ['## Etiquetas posibles', ...labelLines].join('\n');
  return { intro, labelsSection, task: TASK_LINES.join('\n') };
}

/** The prompt as text, with placeholders where the images go. */
export function buildPromptPreview(
  project: Pick<Project, 'labels' | 'trainingImages' | 'prompt'>,
  about: string = project.prompt.about,
  rules: string = project.prompt.rules,
): string {
  const { intro, labelsSection, task } = buildPromptSections(about, rules, project.labels);
  const byLabel = trainingMarksByLabel(project);
  const exampleLines = project.labels.map((label) => {
    const n = Math.min(EXAMPLES_PER_LABEL, byLabel.get(label.id)?.length ?? 0);
    const what = n > 0 ? `[${n} recorte${n === 1 ? '' : 's'} de imagen]` : '(sin ejemplos)';
    return `Ejemplos de «${label.name}»: ${what}`;
  });
  return [intro, '', labelsSection, '', EXAMPLES_HEADING, ...exampleLines, '', task, '', '[Imagen a analizar]'].join('\n');
}

/** Tells the model that it sees one tile, which sides are seams and which the photo's edge. */
export function describeTile(note: TileNote): string {
  const { x, y, w, h, imageW, imageH } = note;
  const seams: string[] = [];
  if (y > 0) seams.push('superior');
  if (x + w < imageW) seams.push('derecho');
  if (y + h < imageH) seams.push('inferior');
  if (x > 0) seams.push('izquierdo');
  const edges: string[] = [];
  if (y === 0) edges.push('superior');
  if (x + w >= imageW) edges.push('derecho');
  if (y + h >= imageH) edges.push('inferior');
  if (x === 0) edges.push('izquierdo');
  let text = `La imagen a analizar es el mosaico ${note.number} de ${note.count} de una foto más grande, a resolución completa. Las coordenadas van relativas a este mosaico. `;
  if (seams.length > 0) {
    text += `Los bordes ${seams.join(', ')} son costuras con otros mosaicos: ahí reportá también las células cortadas (se resuelven después con los vecinos). `;
  }
  if (edges.length > 0) {
    text += `Los bordes ${edges.join(', ')} son el borde real de la foto: ahí aplicá las reglas sobre células cortadas por el borde.`;
  }
  return text;
}

/**
 * The examples block of a request: a heading, then per label passed in that
 * has crops its line and its images. Empty when no such label has any.
 */
export function exampleParts(labels: readonly Label[], crops: readonly LabelCrops[]): MessagePart[] {
  const names = new Map(labels.map((label) => [label.id, label.name]));
  const parts: MessagePart[] = [];
  for (const entry of crops) {
    const name = names.get(entry.labelId);
    if (name === undefined || entry.crops.length === 0) continue;
    parts.push({ kind: 'text', text: `Ejemplos de «${name}»:` });
    for (const crop of entry.crops) parts.push({ kind: 'image', mime: crop.mime, base64: crop.base64 });
  }
  return parts.length > 0 ? [{ kind: 'text', text: EXAMPLES_INTRO }, ...parts] : [];
}

/** The message parts of one cloud detection call for an image or one of its tiles. */
export async function buildDetectionRequest(
  project: Pick<Project, 'id' | 'display'>,
  imageId: string,
  about: string,
  rules: string,
  labels: readonly Label[],
  crops: readonly LabelCrops[],
  tile?: TileNote | null,
): Promise<MessagePart[]> {
  const { intro, labelsSection, task } = buildPromptSections(about, rules, labels);
  const parts: MessagePart[] = [{ kind: 'text', text: `${intro}\n\n${labelsSection}` }, ...exampleParts(labels, crops), { kind: 'text', text: task }];
  const tiled = tile != null && tile.count > 1;
  if (tiled) parts.push({ kind: 'text', text: describeTile(tile) });
  parts.push({ kind: 'text', text: 'Imagen a analizar:' });
  const display = displayForAI(project);
  const image = tiled
    ? await encodeTileForAI(project.id, imageId, tile, AI_MAX_SIDE, display)
    : await encodeImageForAI(project.id, imageId, AI_MAX_SIDE, display);
  parts.push({ kind: 'image', mime: image.mime, base64: image.base64 });
  return parts;
}
