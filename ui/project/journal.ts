// The change journal: the Spanish lines that a save finds by comparing the
// project with the copy saved last, their coalescing (repeated changes of one
// thing within half an hour collapse into one line) and the hand notes.

import { modelDisplayName, providerById } from '../providers/catalog';
import { analysisStats } from './metrics';
import { formatInt, pluralize } from '../shell/format';
import { countTrainingMarks, JOURNAL_LIMIT, makeId } from './model';
import type { Analysis, BibliographyDocument, DetectionMode, JournalEntry, Label, Project, ProjectContext } from './types';
import { formatCitation, readExtraction } from './citation';

/** Repeated changes of one thing closer than this collapse into one line. */
export const COALESCE_WINDOW_MS = 1_800_000;
/** How many of the newest entries coalescing looks through. */
export const COALESCE_LOOKBACK = 30;

export type CounterKind = 'trainImages' | 'examples' | 'corrections' | 'references';

export const COUNTER_TEXTS: Readonly<Record<CounterKind, string>> = {
  trainImages: 'Imágenes de entrenamiento: {from} → {to}',
  examples: 'Células de ejemplo marcadas: {from} → {to}',
  corrections: 'Correcciones a mano en «{name}»: {from} → {to}',
  references: 'Imágenes con conteo de referencia completo en «{name}»: {from} → {to}',
};

/** A plain journal line, with a key when it may coalesce. */
export interface JournalLine {
  text: string;
  key?: string;
}

/**
 * A counter line. `name` is the analysis the counter belongs to; a merged
 * line is rebuilt with it, never with a name read back out of a text.
 */
export interface CounterLine {
  key: string;
  from: number;
  to: number;
  text: string;
  name?: string;
}

export type JournalItem = JournalLine | CounterLine;

function isCounterKind(kind: string): kind is CounterKind {
  return kind in COUNTER_TEXTS;
}

export function counterText(kind: CounterKind, from: number, to: number, name = ''): string {
  return COUNTER_TEXTS[kind]
    .replace('{name}', () => name)
    .replace('{from}', () => formatInt(from))
    .replace('{to}', () => formatInt(to));
}

function counter(kind: CounterKind, key: string, from: number, to: number, name?: string): CounterLine[] {
  if (from === to) return [];
  const line: CounterLine = { key, from, to, text: counterText(kind, from, to, name) };
  if (name !== undefined) line.name = name;
  return [line];
}

const MODE_TEXTS: Readonly<Record<DetectionMode, string>> = {
  cloud: 'IA en la nube',
  hybrid: 'híbrido (Cellpose detecta, la IA clasifica)',
  local: 'local (solo Cellpose)',
};

/** The detection mode in words; an absent mode is the cloud. */
export function modeText(mode: DetectionMode | undefined): string {
  return MODE_TEXTS[mode ?? 'cloud'] ?? MODE_TEXTS.cloud;
}

/** The model's display name, else the provider's name, else its id. */
export function aiText(subject: { provider?: string; model?: string }): string {
  if (subject.model) return modelDisplayName(subject.model);
  if (subject.provider) return providerById(subject.provider)?.name ?? subject.provider;
  return '';
}

/** The AI of an analysis, or its mode when it ran without a provider. */
export function analysisAiText(analysis: Pick<Analysis, 'provider' | 'model' | 'mode'>): string {
  return analysis.provider ? aiText(analysis) : modeText(analysis.mode);
}

/** AI detections deleted or relabelled, plus manual detections kept. */
export function countCorrections(analysis: Pick<Analysis, 'images'>): number {
  let n = 0;
  for (const image of analysis.images) {
    for (const d of image.detections ?? []) {
      if (d.source === 'ai') {
        if (d.deleted === true || (d.aiLabelId !== undefined && d.aiLabelId !== d.labelId)) n += 1;
      } else if (d.deleted !== true) {
        n += 1;
      }
    }
  }
  return n;
}

/** Images whose reference count is complete. */
export function countReferenceImages(analysis: Pick<Analysis, 'images'>): number {
  return analysis.images.filter((i) => i.reference?.complete === true).length;
}

/** "3 imágenes, 120 células (Viva 100, Muerta 20), 1 con error". */
export function analysisSummary(analysis: Analysis, labels: readonly Label[]): string {
  const stats = analysisStats(analysis, labels);
  let text = `${pluralize(stats.doneCount, 'imagen', 'imágenes')}, ${pluralize(stats.total, 'célula', 'células')}`;
  const counted = stats.byLabel.filter((l) => l.total > 0);
  if (counted.length > 0) text += ` (${counted.map((l) => `${l.label.name} ${formatInt(l.total)}`).join(', ')})`;
  if (stats.errorCount > 0) text += `, ${stats.errorCount} con error`;
  return text;
}

function tilingLine(tiling: NonNullable<Project['tiling']>): string {
  if (tiling.mode === 'off') return 'Mosaicos desactivados';
  const mode = tiling.mode === 'auto' ? 'automático' : 'siempre';
  return `Mosaicos: ${mode}, ${tiling.tileSize} px, superposición ${Math.round(tiling.overlap * 100)} %`;
}

function labelLines(old: Project, next: Project): JournalItem[] {
  const items: JournalItem[] = [];
  const before = new Map(old.labels.map((l) => [l.id, l]));
  for (const label of next.labels) {
    const was = before.get(label.id);
    const description = (label.description ?? '').trim();
    if (was) {
      if (was.name !== label.name) items.push({ text: `La etiqueta «${was.name}» pasó a llamarse «${label.name}»` });
      if ((was.description ?? '') !== (label.description ?? '') && description !== '') {
        items.push({ text: `Criterio de «${label.name}»: ${description}`, key: `labelDesc:${label.id}` });
      }
    } else {
      items.push({ text: `Nueva etiqueta «${label.name}»${description ? `: ${description}` : ''}` });
    }
  }
  const now = new Set(next.labels.map((l) => l.id));
  for (const label of old.labels) {
    if (!now.has(label.id)) items.push({ text: `Se borró la etiqueta «${label.name}»` });
  }
  return items;
}

function promptLines(old: Project, next: Project): JournalItem[] {
  const known = new Set(old.prompt.versions.map((v) => v.id));
  const added = next.prompt.versions.filter((v) => !known.has(v.id));
  const items: JournalItem[] = added.map((v) => ({ text: `Se guardó la versión del prompt «${v.name}»` }));
  if (added.length === 0 && (old.prompt.about !== next.prompt.about || old.prompt.rules !== next.prompt.rules)) {
    items.push({ text: 'Se editó el prompt', key: 'promptDraft' });
  }
  return items;
}

function documentLines(old: Project, next: Project): JournalItem[] {
  const items: JournalItem[] = [];
  const before = new Map((old.documents ?? []).map((d) => [d.id, d]));
  for (const doc of next.documents ?? []) {
    const was = before.get(doc.id);
    if (!was) {
      items.push({ text: `Se agregó el documento «${doc.name}»` });
      continue;
    }
    const extraction = readExtraction(doc.extraction);
    if (was.status !== 'done' && doc.status === 'done' && extraction) {
      items.push({ text: `Se leyó con IA: ${formatCitation(doc)} (${pluralize(extraction.items.length, 'dato extraído', 'datos extraídos')})` });
    }
  }
  const now = new Set((next.documents ?? []).map((d: BibliographyDocument) => d.id));
  for (const doc of old.documents ?? []) {
    if (!now.has(doc.id)) items.push({ text: `Se quitó el documento «${doc.name}»` });
  }
  return items;
}

function launchLine(analysis: Analysis): string {
  let text = `Se lanzó «${analysis.name}»: ${pluralize(analysis.images.length, 'imagen', 'imágenes')} · ${analysisAiText(analysis)}`;
  if (analysis.promptVersionName) text += ` · prompt «${analysis.promptVersionName}»`;
  if (analysis.exampleCount) text += ` · ${pluralize(analysis.exampleCount, 'ejemplo', 'ejemplos')}`;
  return text;
}

function analysisLines(old: Project, next: Project): JournalItem[] {
  const items: JournalItem[] = [];
  const before = new Map(old.analyses.map((a) => [a.id, a]));
  for (const analysis of next.analyses) {
    const was = before.get(analysis.id);
    if (was && was.name !== analysis.name) {
      items.push({ text: `El análisis «${was.name}» pasó a llamarse «${analysis.name}»` });
    }
    const from = was?.status ?? 'draft';
    if (from !== analysis.status) {
      if (analysis.status === 'running' && from === 'draft') items.push({ text: launchLine(analysis) });
      else if (analysis.status === 'done') items.push({ text: `Terminó «${analysis.name}»: ${analysisSummary(analysis, next.labels)}` });
      else if (analysis.status === 'cancelled') items.push({ text: `Se canceló «${analysis.name}»` });
    }
    if (analysis.locked && !was?.locked) items.push({ text: `Se bloqueó «${analysis.name}» (solo lectura)` });
    if (was) {
      items.push(...counter('corrections', `corrections:${analysis.id}`, countCorrections(was), countCorrections(analysis), analysis.name));
      items.push(
        ...counter('references', `references:${analysis.id}`, countReferenceImages(was), countReferenceImages(analysis), analysis.name),
      );
    }
  }
  const now = new Set(next.analyses.map((a) => a.id));
  for (const analysis of old.analyses) {
    if (!now.has(analysis.id) && analysis.status !== 'draft') items.push({ text: `Se borró el análisis «${analysis.name}»` });
  }
  return items;
}

/** The journal lines for the change from `old` to `next`, in a fixed order. */
export function diffProjects(old: Project, next: Project): JournalItem[] {
  const items: JournalItem[] = [];
  if (old.name !== next.name) items.push({ text: `El proyecto pasó a llamarse «${next.name}»` });
  if (old.description !== next.description) items.push({ text: 'Se actualizó la descripción del proyecto', key: 'description' });
  if (old.provider !== next.provider || old.model !== next.model) {
    items.push({ text: `IA del proyecto: ${aiText(old)} → ${aiText(next)}` });
  }
  if ((old.detectionMode ?? 'cloud') !== (next.detectionMode ?? 'cloud')) {
    items.push({ text: `Modo de detección: ${modeText(next.detectionMode)}` });
  }
  // A stored null and an absent value both mean "not calibrated".
  const oldSize = old.pixelSizeUm ?? undefined;
  const newSize = next.pixelSizeUm ?? undefined;
  if (oldSize !== newSize) {
    items.push({ text: newSize !== undefined ? `Calibración del proyecto: ${String(newSize)} µm/píxel` : 'Se quitó la calibración del proyecto' });
  }
  if (next.tiling && JSON.stringify(old.tiling ?? null) !== JSON.stringify(next.tiling ?? null)) {
    items.push({ text: tilingLine(next.tiling), key: 'tiling' });
  }
  if (next.metaFields && (old.metaFields ?? []).join('|') !== next.metaFields.join('|')) {
    items.push({ text: `Datos por imagen: ${next.metaFields.length > 0 ? next.metaFields.join(', ') : 'ninguno'}`, key: 'metaFields' });
  }
  items.push(...labelLines(old, next));
  items.push(...counter('trainImages', 'trainImages', old.trainingImages.length, next.trainingImages.length));
  items.push(...counter('examples', 'examples', countTrainingMarks(old), countTrainingMarks(next)));
  items.push(...promptLines(old, next));
  items.push(...documentLines(old, next));
  items.push(...analysisLines(old, next));
  return items;
}

/**
 * The newest entry with `key` among the last 30 entries, looking no further
 * back than the first entry older than the coalescing window; -1 for none.
 */
export function findRecentEntry(journal: readonly JournalEntry[], key: string, time: number): number {
  const stop = Math.max(0, journal.length - COALESCE_LOOKBACK);
  for (let i = journal.length - 1; i >= stop; i--) {
    const entry = journal[i];
    if (time - entry.at > COALESCE_WINDOW_MS) return -1;
    if (entry.key === key) return i;
  }
  return -1;
}

/** The text between the first « and the last » of a counter line. */
function nameInText(text: string): string {
  const start = text.indexOf('«');
  const end = text.lastIndexOf('»');
  return start >= 0 && end > start ? text.slice(start + 1, end) : '';
}

function withBy<T extends { by?: string }>(entry: T, by: string | undefined): T {
  if (by) entry.by = by;
  else delete entry.by;
  return entry;
}

function merge(namesake: JournalEntry, item: JournalItem, by: string | undefined, time: number): JournalEntry | null {
  const kind = (item.key ?? '').split(':')[0];
  const merged: JournalEntry = { ...namesake, at: time, text: item.text };
  if (isCounterKind(kind) && 'from' in item) {
    const from = namesake.from ?? item.from;
    if (from === item.to) return null;
    const name = item.name ?? nameInText(item.text);
    merged.text = counterText(kind, from, item.to, name);
    merged.from = from;
    merged.to = item.to;
  } else {
    delete merged.from;
    delete merged.to;
    if ('from' in item) {
      merged.from = item.from;
      merged.to = item.to;
    }
  }
  return withBy(merged, by);
}

/**
 * The context with `items` added at `time` by `by`: a keyed item replaces
 * its recent namesake (a counter keeps the namesake's starting value and
 * drops out when it is back where it started). The same object when there
 * is nothing to add.
 */
export function appendJournal(
  context: ProjectContext,
  items: readonly JournalItem[],
  by: string | undefined,
  time: number = Date.now(),
): ProjectContext {
  if (items.length === 0) return context;
  const journal = [...context.journal];
  for (const item of items) {
    const index = item.key !== undefined ? findRecentEntry(journal, item.key, time) : -1;
    if (index >= 0) {
      const [namesake] = journal.splice(index, 1);
      const merged = merge(namesake, item, by, time);
      if (merged) journal.push(merged);
      continue;
    }
    const entry: JournalEntry = { id: makeId('c_'), at: time, text: item.text };
    withBy(entry, by);
    if (item.key !== undefined) entry.key = item.key;
    if ('from' in item) {
      entry.from = item.from;
      entry.to = item.to;
    }
    journal.push(entry);
  }
  return { ...context, journal: journal.slice(-JOURNAL_LIMIT) };
}

/** The context with one hand note; unchanged for a blank text. */
export function addJournalNote(context: ProjectContext, text: string, by: string | undefined, time: number = Date.now()): ProjectContext {
  const trimmed = text.trim();
  if (trimmed === '') return context;
  const entry: JournalEntry = withBy<JournalEntry>({ id: makeId('c_'), at: time, text: trimmed, note: true }, by);
  return { ...context, journal: [...context.journal, entry].slice(-JOURNAL_LIMIT) };
}
