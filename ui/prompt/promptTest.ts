// The single-image prompt test: which images can be tried, which one is
// chosen first, the texts of its controls, the shapes drawn over the image,
// the counts per label, and one test run through the detection engine.

import type { CanvasShape } from '../images/canvasView';
import type { Detection, ImportedImage, Label, Mark, Project } from '../project/types';
import { formatDuration, formatInt, pluralize } from '../shell/format';
import type { ImageDetectionResult, RunContext } from '../detection/detectImage';

export const TRAINING_GROUP = 'Entrenamiento';
/** Shape labels are drawn while fewer shapes than this are shown. */
export const SHAPE_TAG_LIMIT = 120;
export const NO_LABELS_TOOLTIP = 'Primero creá etiquetas en Entrenamiento';
export const NO_LABELS_BANNER =
  'No hay etiquetas todavía: la IA necesita saber qué buscar. Marcá algunas células en Entrenamiento y poneles una etiqueta.';
export const HAND_COUNT_TOOLTIP = 'Marcadas a mano en esta imagen';
export const HAND_MARKS_NOTE = 'IA / tus marcas. Las marcas a mano se ven punteadas para comparar.';
export const UNKNOWN_LABEL_COLOR = '#ffffff';

export interface TestEntry {
  /** The image id. */
  key: string;
  group: string;
  image: ImportedImage;
  /** The hand marks of a training image; none for an analysis image. */
  marks?: Mark[];
}

export interface TestResult extends ImageDetectionResult {
  /** Milliseconds from the start of the test until the result arrived. */
  ms: number;
  /** When the result arrived. */
  at: number;
}

/** Every training image, then every image of every analysis in project order. */
export function testEntries(project: Pick<Project, 'trainingImages' | 'analyses'>): TestEntry[] {
  const entries: TestEntry[] = project.trainingImages.map((image) => ({ key: image.id, group: TRAINING_GROUP, image, marks: image.marks ?? [] }));
  for (const analysis of project.analyses) {
    for (const image of analysis.images) entries.push({ key: image.id, group: analysis.name, image });
  }
  return entries;
}

/** The entries by group, groups in order of first appearance (analyses sharing a name share one). */
export function testGroups(entries: readonly TestEntry[]): { group: string; entries: TestEntry[] }[] {
  const groups = new Map<string, TestEntry[]>();
  for (const entry of entries) {
    const list = groups.get(entry.group);
    if (list) list.push(entry);
    else groups.set(entry.group, [entry]);
  }
  return Array.from(groups, ([group, list]) => ({ group, entries: list }));
}

/** The first training image with a mark, else the first entry. */
export function initialTestKey(entries: readonly TestEntry[]): string | undefined {
  return (entries.find((e) => (e.marks?.length ?? 0) > 0) ?? entries[0])?.key;
}

/** "foto.png · 3 marcas · probada". */
export function testOptionText(entry: TestEntry, tested: boolean): string {
  return entry.image.name + testOptionDetail(entry, tested);
}

/** What follows the name in the option: " · 3 marcas · probada". */
export function testOptionDetail(entry: TestEntry, tested: boolean): string {
  let text = '';
  if (entry.marks) text += ` · ${pluralize(entry.marks.length, 'marca', 'marcas')}`;
  if (tested) text += ' · probada';
  return text;
}

export function testButtonText(running: boolean, hasResult: boolean): string {
  if (running) return 'Probando…';
  return hasResult ? 'Volver a probar' : 'Probar';
}

export function testButtonTooltip(hasLabels: boolean, modKey: string): string {
  return hasLabels ? `Probar (${modKey} Enter)` : NO_LABELS_TOOLTIP;
}

export interface TestGate {
  selected: boolean;
  hasLabels: boolean;
  running: boolean;
  online: boolean;
}

/** The button needs everything; the keyboard shortcut skips the online check. */
export function canStartTest(gate: TestGate, by: 'button' | 'keys'): boolean {
  return gate.selected && gate.hasLabels && !gate.running && (by === 'keys' || gate.online);
}

/** A label name cut for a shape's tag: over 14 characters, the first 13 without trailing blanks and "…". */
export function shortTag(name: string): string {
  const chars = Array.from(name);
  if (chars.length <= 14) return name;
  return `${chars.slice(0, 13).join('').trimEnd()}…`;
}

/** Hand marks (dashed and faded, when shown) and then the detections of the result. */
export function testShapes(
  marks: readonly Mark[] | undefined,
  detections: readonly Detection[] | undefined,
  labels: readonly Label[],
  showMarks: boolean,
): CanvasShape[] {
  const byId = new Map(labels.map((l) => [l.id, l]));
  const shapes: CanvasShape[] = [];
  if (showMarks) {
    for (const m of marks ?? []) {
      shapes.push({ id: `mark:${m.id}`, shape: m.shape, x: m.x, y: m.y, w: m.w, h: m.h, color: byId.get(m.labelId)?.color ?? UNKNOWN_LABEL_COLOR, dashed: true, faded: true });
    }
  }
  for (const d of detections ?? []) {
    const label = byId.get(d.labelId);
    shapes.push({
      id: `det:${d.id}`,
      shape: d.shape,
      x: d.x,
      y: d.y,
      w: d.w,
      h: d.h,
      color: label?.color ?? UNKNOWN_LABEL_COLOR,
      tag: label ? shortTag(label.name) : undefined,
    });
  }
  return shapes;
}

export interface LabelCount {
  label: Label;
  /** Detections of the label; null without a result. */
  ai: number | null;
  /** Hand marks of the label on a training image; null for an analysis image. */
  hand: number | null;
}

export function labelCounts(labels: readonly Label[], result: Pick<ImageDetectionResult, 'detections'> | undefined, marks: readonly Mark[] | undefined): LabelCount[] {
  return labels.map((label) => ({
    label,
    ai: result ? result.detections.filter((d) => d.labelId === label.id).length : null,
    hand: marks ? marks.filter((m) => m.labelId === label.id).length : null,
  }));
}

/** "12 detecciones" or "Sin resultado todavía". */
export function resultCountText(result: Pick<ImageDetectionResult, 'detections'> | undefined): string {
  return result ? pluralize(result.detections.length, 'detección', 'detecciones') : 'Sin resultado todavía';
}

/** "8 s · 1.234 tokens entrada · 56 salida". */
export function resultCostText(result: Pick<TestResult, 'ms' | 'usage'>): string {
  return `${formatDuration(result.ms)} · ${pluralize(result.usage.inputTokens, 'token', 'tokens')} entrada · ${formatInt(result.usage.outputTokens)} salida`;
}

export interface TestEngine {
  buildRunContext(project: Project): Promise<RunContext>;
  detectImage(ctx: RunContext, imageId: string): Promise<ImageDetectionResult>;
  now(): number;
}

/**
 * Detects one image with the project as it stands: texts, labels, examples,
 * mode and tiling. Nothing is written to the project and no usage is
 * counted; failures reach the caller unchanged.
 */
export async function runPromptTest(project: Project, imageId: string, engine: TestEngine): Promise<TestResult> {
  const started = engine.now();
  const ctx = await engine.buildRunContext(project);
  const result = await engine.detectImage(ctx, imageId);
  const at = engine.now();
  return { ...result, ms: at - started, at };
}
