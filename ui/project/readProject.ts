// Reading a stored project document: every value that comes from disk (the
// projects folder, an archive, browser storage) passes through here before
// anything else sees it. What the model's defaults can fill is filled, list
// entries that can't be read are dropped, and a document that is not a
// project at all is refused. Values that are already right are kept as the
// very same objects, so that reading a large, sound document costs little
// and allocates almost nothing. Keys this version does not know are kept.

import { PROVIDERS, isProviderId } from '../providers/catalog';
import type {
  AnalysisStatus,
  BibliographyDocument,
  Extraction,
  ExtractionItem,
  ItemEvidence,
  ItemKind,
  Project,
  TargetedQuery,
} from './types';

/** How much of a document had to be mended while it was read. */
export interface ReadReport {
  /** Values of the wrong type replaced by their default or removed. */
  fixed: number;
  /** List entries left out because they could not be read. */
  dropped: number;
}

export interface ReadOptions {
  /** The palette that colourless labels take by position. */
  colors: readonly string[];
  /** Fresh identifiers for entries that need one. */
  newId: (prefix: string) => string;
  /** Time used where a stored time can't be read. */
  now: number;
}

/** The prefix of every refusal: the document is not a readable project. */
export const DAMAGED_PREFIX = 'project.json dañado';

/** Longest image side, in pixels, that a stored image can have. */
export const MAX_IMAGE_SIDE = 100_000;
/** Largest time that a JavaScript date can hold, in milliseconds. */
const MAX_TIME = 8.64e15;
const QUOTE_LIMIT = 300;

const INVALID: unique symbol = Symbol('invalid');
type Invalid = typeof INVALID;

interface Ctx extends ReadOptions {
  fixed: number;
  dropped: number;
}

/** Reads one value: the value itself when right, a mended copy, or INVALID. */
type Read<T> = (value: unknown, ctx: Ctx, index: number) => T | Invalid;

/**
 * A field of a record. `fallback` says what a missing or unreadable value
 * becomes: undefined leaves the key out (an optional field), 'fail' makes
 * the whole record unreadable, a function gives the default.
 */
interface Field {
  key: string;
  read: Read<unknown>;
  fallback?: 'fail' | ((holder: Record<string, unknown>, ctx: Ctx, index: number) => unknown);
}

const OMIT: unique symbol = Symbol('omit');

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// ---------- Value readers ----------

const text: Read<string> = (v) => (typeof v === 'string' ? v : INVALID);
const nonEmptyText: Read<string> = (v) => (typeof v === 'string' && v !== '' ? v : INVALID);
const bool: Read<boolean> = (v) => (typeof v === 'boolean' ? v : INVALID);

function num(min = -Number.MAX_VALUE, max = Number.MAX_VALUE, integer = false): Read<number> {
  return (v) =>
    typeof v === 'number' && Number.isFinite(v) && v >= min && v <= max && (!integer || Number.isInteger(v)) ? v : INVALID;
}

const finite = num();
const nonNegative = num(0);
const positive: Read<number> = (v) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : INVALID);
const count = num(0, Number.MAX_SAFE_INTEGER, true);
const time = num(-MAX_TIME, MAX_TIME);
const imageSide: Read<number> = (v) => (typeof v === 'number' && Number.isFinite(v) && v > 0 && v <= MAX_IMAGE_SIDE ? v : INVALID);

function oneOf<T extends string | number | boolean>(...values: T[]): Read<T> {
  return (v) => ((values as unknown[]).includes(v) ? (v as T) : INVALID);
}

/** A list whose unreadable entries are dropped; the same array when all are right. */
function list<T>(entry: Read<T>): Read<T[]> {
  return (value, ctx) => {
    if (!Array.isArray(value)) return INVALID;
    let out: T[] | null = null;
    for (let i = 0; i < value.length; i++) {
      const item: unknown = value[i];
      const read = entry(item, ctx, out ? out.length : i);
      if (read === INVALID) {
        ctx.dropped += 1;
        if (!out) out = value.slice(0, i) as T[];
        continue;
      }
      if (out) out.push(read);
      else if (read !== item) {
        out = value.slice(0, i) as T[];
        out.push(read);
      }
    }
    return out ?? (value as T[]);
  };
}

/** A map of names to values; entries with unreadable values are left out. */
function dictionary(entry: Read<unknown>): Read<Record<string, unknown>> {
  return (value, ctx) => {
    if (!isRecord(value)) return INVALID;
    let bad: string[] | null = null;
    for (const key of Object.keys(value)) {
      if (entry(value[key], ctx, 0) === INVALID) (bad ??= []).push(key);
    }
    if (!bad) return value;
    ctx.fixed += bad.length;
    // Copied by spreading, so that any key (even "__proto__") stays a plain entry.
    const out = { ...value };
    for (const key of bad) delete out[key];
    return out;
  };
}

/** A record read field by field; the same object when every field is right. */
function record(fields: readonly Field[]): Read<Record<string, unknown>> {
  return (value, ctx, index) => {
    if (!isRecord(value)) return INVALID;
    const fixed = ctx.fixed;
    const dropped = ctx.dropped;
    const fail = (): Invalid => {
      ctx.fixed = fixed;
      ctx.dropped = dropped;
      return INVALID;
    };
    let changes: [string, unknown][] | null = null;
    for (const field of fields) {
      const stored = value[field.key];
      if (stored === undefined || stored === null) {
        // Absent and null both mean missing: the default, without a word.
        if (field.fallback === 'fail') return fail();
        if (field.fallback) {
          const fallback = field.fallback(value, ctx, index);
          // A stored null whose default is null (no colour map) is right as it is.
          if (fallback !== stored) (changes ??= []).push([field.key, fallback]);
        } else if (stored === null) (changes ??= []).push([field.key, OMIT]);
        continue;
      }
      const read = field.read(stored, ctx, index);
      if (read === stored) continue;
      if (read !== INVALID) {
        (changes ??= []).push([field.key, read]);
        continue;
      }
      if (field.fallback === 'fail') return fail();
      ctx.fixed += 1;
      (changes ??= []).push([field.key, field.fallback ? field.fallback(value, ctx, index) : OMIT]);
    }
    if (!changes) return value;
    return withChanges(value, changes);
  };
}

/**
 * A copy of a record with some fields replaced or left out. Built key by
 * key rather than by deleting from a spread copy, which keeps the copies
 * fast to make and to read; a stored key "__proto__" stays a plain entry.
 */
function withChanges(value: Record<string, unknown>, changes: readonly [string, unknown][]): Record<string, unknown> {
  const omitted: string[] = [];
  for (const [key, next] of changes) if (next === OMIT) omitted.push(key);
  const out: Record<string, unknown> = {};
  for (const key of Object.keys(value)) {
    if (omitted.length > 0 && omitted.includes(key)) continue;
    if (key === '__proto__') Object.defineProperty(out, key, { value: value[key], enumerable: true, writable: true, configurable: true });
    else out[key] = value[key];
  }
  for (const [key, next] of changes) if (next !== OMIT) out[key] = next;
  return out;
}

const required = (key: string, read: Read<unknown>): Field => ({ key, read, fallback: 'fail' });
const optional = (key: string, read: Read<unknown>): Field => ({ key, read });
const withDefault = (key: string, read: Read<unknown>, value: () => unknown): Field => ({ key, read, fallback: () => value() });

const texts = list(text);

// ---------- Records of the document ----------

const boxFields: Field[] = [required('x', finite), required('y', finite), required('w', finite), required('h', finite)];
const shape = oneOf('ellipse', 'rect');

const box = record(boxFields);

const label = record([
  required('id', nonEmptyText),
  required('name', text),
  withDefault('description', text, () => ''),
  { key: 'color', read: text, fallback: (_h, ctx, index) => ctx.colors[index % ctx.colors.length] },
]);

const mark = record([
  required('id', nonEmptyText),
  ...boxFields,
  withDefault('shape', shape, () => 'ellipse'),
  required('labelId', text),
  optional('note', text),
]);

const importedFields: Field[] = [
  required('id', nonEmptyText),
  withDefault('name', text, () => ''),
  required('width', imageSide),
  required('height', imageSide),
  optional('format', text),
  optional('bitDepth', num(1, 64, true)),
  optional('channels', num(1, 64, true)),
  optional('channelNames', texts),
  optional('pixelSizeUm', positive),
];

const trainingImage = record([
  ...importedFields,
  { key: 'addedAt', read: time, fallback: () => 0 },
  optional('fromAnalysisId', text),
  withDefault('marks', list(mark), () => []),
]);

const promptVersion = record([
  required('id', nonEmptyText),
  withDefault('name', text, () => ''),
  withDefault('createdAt', time, () => 0),
  withDefault('about', text, () => ''),
  withDefault('rules', text, () => ''),
]);

const prompt = record([
  withDefault('about', text, () => ''),
  withDefault('rules', text, () => ''),
  withDefault('versions', list(promptVersion), () => []),
  optional('baseVersionId', text),
]);

const detectionRecord = record([
  required('id', nonEmptyText),
  ...boxFields,
  withDefault('shape', shape, () => 'ellipse'),
  required('labelId', text),
  withDefault('source', oneOf('ai', 'manual'), () => 'manual'),
  optional('confidence', finite),
  optional('deleted', bool),
  optional('aiLabelId', text),
  optional('reviewed', bool),
]);

const isFiniteNumber = (v: unknown): boolean => typeof v === 'number' && Number.isFinite(v);

/**
 * Detections are by far the most numerous records (up to some hundred
 * thousand in a project): a sound one is recognised by direct checks, and
 * only one that fails them is read field by field.
 */
function soundDetection(d: unknown): boolean {
  if (!isRecord(d)) return false;
  const { id, x, y, w, h, shape, labelId, source, confidence, deleted, aiLabelId, reviewed } = d;
  return (
    typeof id === 'string' &&
    id !== '' &&
    isFiniteNumber(x) &&
    isFiniteNumber(y) &&
    isFiniteNumber(w) &&
    isFiniteNumber(h) &&
    (shape === 'ellipse' || shape === 'rect') &&
    typeof labelId === 'string' &&
    (source === 'ai' || source === 'manual') &&
    (confidence === undefined || isFiniteNumber(confidence)) &&
    (deleted === undefined || typeof deleted === 'boolean') &&
    (aiLabelId === undefined || typeof aiLabelId === 'string') &&
    (reviewed === undefined || typeof reviewed === 'boolean')
  );
}

const detection: Read<unknown> = (value, ctx, index) => (soundDetection(value) ? value : detectionRecord(value, ctx, index));

const referenceMark = record([required('id', nonEmptyText), ...boxFields, withDefault('shape', shape, () => 'ellipse'), required('labelId', text)]);

const reference = record([
  withDefault('marks', list(referenceMark), () => []),
  withDefault('complete', bool, () => false),
  optional('by', text),
  optional('at', time),
]);

const hemocytometer = record([
  required('box', box),
  withDefault('squares', list(num(0, 8, true)), () => []),
  withDefault('dilution', positive, () => 1),
  withDefault('liveLabelIds', texts, () => []),
]);

const metaValue: Read<unknown> = (v) => (typeof v === 'string' || (typeof v === 'number' && Number.isFinite(v)) ? v : INVALID);

const analysisImage = record([
  ...importedFields,
  withDefault('status', oneOf('pending', 'running', 'done', 'error'), () => 'pending'),
  withDefault('detections', list(detection), () => []),
  optional('error', text),
  optional('issues', texts),
  optional('durationMs', nonNegative),
  optional('well', text),
  optional('meta', dictionary(metaValue)),
  optional('sentToTraining', bool),
  optional('reference', reference),
  optional('hemocytometer', hemocytometer),
]);

const usage = record([withDefault('calls', count, () => 0), withDefault('inputTokens', count, () => 0), withDefault('outputTokens', count, () => 0)]);
const price = record([required('input', nonNegative), required('output', nonNegative)]);

export const TILING_DEFAULTS = { mode: 'auto', tileSize: 1536, overlap: 0.15 } as const;

const tiling = record([
  withDefault('mode', oneOf('auto', 'fixed', 'off'), () => TILING_DEFAULTS.mode),
  withDefault('tileSize', positive, () => TILING_DEFAULTS.tileSize),
  withDefault('overlap', finite, () => TILING_DEFAULTS.overlap),
]);

const channel = record([
  withDefault('name', text, () => ''),
  withDefault('visible', bool, () => true),
  withDefault('min', finite, () => 0),
  withDefault('max', finite, () => 255),
  withDefault('gamma', positive, () => 1),
]);

const display = record([
  withDefault('channels', list(channel), () => []),
  { key: 'lut', read: text, fallback: () => null },
  withDefault('invert', bool, () => false),
  withDefault('applyToAI', bool, () => false),
]);

const localModel = record([
  withDefault('python', text, () => 'python3'),
  withDefault('model', text, () => 'cyto3'),
  withDefault('diameter', nonNegative, () => 0),
  withDefault('useGpu', bool, () => false),
]);

const runConfig = record([
  withDefault('tiling', tiling, () => ({ ...TILING_DEFAULTS })),
  optional('display', display),
  optional('local', localModel),
  optional('exampleMarkIds', texts),
  optional('temperature', finite),
]);

const auditEntry = record([
  required('action', text),
  optional('imageId', text),
  optional('detectionId', text),
  optional('from', text),
  optional('to', text),
  required('at', time),
  withDefault('user', text, () => ''),
]);

/** A run cut short by closing the program resumes as paused; its running images as pending. */
const pauseRunning: Read<AnalysisStatus> = (v) =>
  v === 'running' ? 'paused' : v === 'draft' || v === 'paused' || v === 'done' || v === 'cancelled' ? v : INVALID;

const resumableImage: Read<unknown> = (value, ctx, index) => {
  const image = analysisImage(value, ctx, index);
  if (image === INVALID || image.status !== 'running') return image;
  return { ...image, status: 'pending' };
};

const analysis = record([
  required('id', nonEmptyText),
  withDefault('name', text, () => ''),
  { key: 'createdAt', read: time, fallback: () => 0 },
  { key: 'status', read: pauseRunning, fallback: () => 'draft' },
  withDefault('images', list(resumableImage), () => []),
  optional('provider', oneOf('gemini', 'openai', 'anthropic')),
  optional('model', text),
  optional('promptVersionName', text),
  optional('promptSnapshot', text),
  optional('labelsSnapshot', list(label)),
  optional('exampleCount', count),
  optional('mode', oneOf('cloud', 'hybrid', 'local')),
  optional('price', price),
  optional('startedAt', time),
  optional('usage', usage),
  optional('spentUsd', nonNegative),
  optional('runConfig', runConfig),
  optional('modelsUsed', texts),
  optional('finishedAt', time),
  optional('durationMs', nonNegative),
  optional('costCapUsd', nonNegative),
  optional('locked', record([required('at', time), withDefault('by', text, () => '')])),
  optional('audit', list(auditEntry)),
  optional('plate', record([required('format', oneOf(96, 384))])),
]);

const journalEntry = record([
  { key: 'id', read: nonEmptyText, fallback: (_h, ctx) => ctx.newId('c_') },
  required('at', time),
  optional('by', text),
  required('text', text),
  optional('note', oneOf(true)),
  optional('key', text),
  optional('from', finite),
  optional('to', finite),
]);

const context = record([withDefault('notes', text, () => ''), withDefault('journal', list(journalEntry), () => [])]);

// ---------- Literature ----------

const ITEM_KINDS: readonly ItemKind[] = ['context', 'sample', 'staining', 'imaging', 'label', 'rule', 'exclusion', 'quantitative', 'other'];
const itemKind = oneOf(...ITEM_KINDS);

const evidenceRecord = record([optional('page', num(1, Number.MAX_SAFE_INTEGER, true)), optional('quote', nonEmptyText)]);

/** One piece of evidence: a positive page, a quote of at most 300 characters, at least one of them. */
const evidenceEntry: Read<ItemEvidence> = (value, ctx, index) => {
  const read = evidenceRecord(value, ctx, index);
  if (read === INVALID || (read.page === undefined && read.quote === undefined)) return INVALID;
  if (typeof read.quote === 'string' && read.quote.length > QUOTE_LIMIT && Array.from(read.quote).length > QUOTE_LIMIT) {
    ctx.fixed += 1;
    return { ...read, quote: Array.from(read.quote).slice(0, QUOTE_LIMIT).join('') } as ItemEvidence;
  }
  return read as ItemEvidence;
};

const itemRecord = record([
  { key: 'id', read: nonEmptyText, fallback: (_h, ctx) => ctx.newId('it_') },
  withDefault('kind', itemKind, () => 'other'),
  withDefault('title', text, () => ''),
  required('text', text),
  optional('labelName', text),
  withDefault('evidence', list(evidenceEntry), () => []),
  optional('appliedTo', texts),
]);

/** An item with text; items whose text is blank say nothing and are left out. */
const extractionItem: Read<ExtractionItem> = (value, ctx, index) => {
  const read = itemRecord(value, ctx, index);
  if (read === INVALID || (read.text as string).trim() === '') return INVALID;
  return read as unknown as ExtractionItem;
};

const storedItems = list(extractionItem);

const extraction = record([
  optional('title', text),
  optional('authors', texts),
  optional('year', finite),
  optional('journal', text),
  optional('doi', text),
  optional('summary', text),
  withDefault('items', storedItems, () => []),
  optional('provider', oneOf('gemini', 'openai', 'anthropic')),
  optional('model', text),
  optional('at', time),
  optional('usage', usage),
]);

const targetedQuery = record([
  required('id', nonEmptyText),
  withDefault('question', text, () => ''),
  withDefault('items', storedItems, () => []),
  { key: 'at', read: time, fallback: () => 0 },
  optional('usage', usage),
]);

const bibliographyDocument = record([
  required('id', nonEmptyText),
  required('name', text),
  optional('sizeBytes', nonNegative),
  optional('pages', num(1, Number.MAX_SAFE_INTEGER, true)),
  optional('addedAt', time),
  optional('status', oneOf('pending', 'analyzing', 'done', 'error')),
  optional('error', text),
  optional('extraction', extraction),
  optional('queries', list(targetedQuery)),
]);

function newContext(options: ReadOptions): Ctx {
  return { ...options, fixed: 0, dropped: 0 };
}

const DEFAULT_OPTIONS: ReadOptions = {
  colors: ['#22d3ee'],
  newId: (prefix) => `${prefix}${Math.random().toString(36).slice(2, 18)}`,
  now: 0,
};

/** A stored extraction as its readers expect it, or none when it is not a record. */
export function readStoredExtraction(value: unknown, options: ReadOptions = DEFAULT_OPTIONS): Extraction | undefined {
  if (value === undefined || value === null) return undefined;
  const read = extraction(value, newContext(options), 0);
  return read === INVALID ? undefined : (read as unknown as Extraction);
}

/** A document's stored questions: those that can be read, with readable items. */
export function readStoredQueries(value: unknown, options: ReadOptions = DEFAULT_OPTIONS): TargetedQuery[] {
  if (value === undefined || value === null) return [];
  const read = list(targetedQuery)(value, newContext(options), 0);
  return read === INVALID ? [] : (read as unknown as TargetedQuery[]);
}

/** A list of stored items as their screens expect them; unreadable entries are left out. */
export function readStoredItems(value: unknown, options: ReadOptions = DEFAULT_OPTIONS): ExtractionItem[] {
  const read = storedItems(value, newContext(options), 0);
  return read === INVALID ? [] : read;
}

/** One stored bibliography document, or none when it can't be read. */
export function readStoredDocument(value: unknown, options: ReadOptions = DEFAULT_OPTIONS): BibliographyDocument | undefined {
  const read = bibliographyDocument(value, newContext(options), 0);
  return read === INVALID ? undefined : (read as BibliographyDocument);
}

// ---------- The project ----------

function refuse(reason: string): never {
  throw new Error(`${DAMAGED_PREFIX}: ${reason}`);
}

const projectFields: Field[] = [
  withDefault('description', text, () => ''),
  withDefault('labels', list(label), () => []),
  withDefault('trainingImages', list(trainingImage), () => []),
  withDefault('prompt', prompt, () => ({ about: '', rules: '', versions: [] })),
  withDefault('analyses', list(analysis), () => []),
  optional('context', context),
  optional('detectionMode', oneOf('cloud', 'hybrid', 'local')),
  optional('localLabelId', text),
  optional('tiling', tiling),
  optional('display', display),
  optional('pixelSizeUm', positive),
  optional('metaFields', texts),
  optional('documents', list(bibliographyDocument)),
];

const projectBody = record(projectFields);

/**
 * Reads a stored project document (after the schema check, which is the
 * model's): refuses what is not a project, mends the rest and reports how
 * much it mended. The transient keys `_recovered` and `_broken` are dropped.
 */
export function readProjectDocument(document: unknown, options: ReadOptions): { project: Project; report: ReadReport } {
  if (!isRecord(document)) refuse('no es un objeto JSON');
  if (typeof document.id !== 'string' || document.id === '') refuse('falta el identificador del proyecto');
  if (typeof document.name !== 'string') refuse('el nombre del proyecto no es un texto');
  const ctx = newContext(options);
  const body = projectBody(document, ctx, 0) as Record<string, unknown>;
  const doc: Record<string, unknown> = { ...body };
  delete doc._recovered;
  delete doc._broken;

  const provider = doc.provider;
  if (!isProviderId(provider)) {
    if (provider !== undefined && provider !== null) ctx.fixed += 1;
    doc.provider = PROVIDERS[0].id;
  }
  if (typeof doc.model !== 'string') {
    if (doc.model !== undefined && doc.model !== null) ctx.fixed += 1;
    doc.model = PROVIDERS.find((p) => p.id === doc.provider)?.defaultModel ?? PROVIDERS[0].defaultModel;
  }
  const created = time(doc.createdAt, ctx, 0);
  const updated = time(doc.updatedAt, ctx, 0);
  for (const [key, read] of [['createdAt', created], ['updatedAt', updated]] as const) {
    if (read === INVALID) {
      if (doc[key] !== undefined && doc[key] !== null) ctx.fixed += 1;
      doc[key] = key === 'createdAt' ? (updated !== INVALID ? updated : options.now) : created !== INVALID ? created : options.now;
    }
  }
  doc.schemaVersion = 1;
  return { project: doc as unknown as Project, report: { fixed: ctx.fixed, dropped: ctx.dropped } };
}
