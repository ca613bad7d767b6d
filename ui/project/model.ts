// The project document: identifiers, label colours, new documents, the
// repair applied whenever a stored document is read, and list summaries.

import type { ProviderId } from '../providers/catalog';
import { readProjectDocument, type ReadReport } from './readProject';
import type {
  JournalEntry,
  Mark,
  Project,
  ProjectContext,
  ProjectSummary,
  TrainingImage,
} from './types';

export const LABEL_COLORS: readonly string[] = [
  '#22d3ee',
  '#e879f9',
  '#fb923c',
  '#facc15',
  '#a78bfa',
  '#4ade80',
  '#f87171',
  '#2dd4bf',
  '#f472b6',
  '#a3e635',
];

export const SCHEMA_VERSION = 1;
export const JOURNAL_LIMIT = 500;

/** The data fields of a project that has none of its own. */
export const defaultMetaFields: readonly string[] = Object.freeze(['Condición', 'Réplica', 'Tiempo']);

export const NEWER_VERSION_TEXT =
  'Este proyecto se creó con una versión más nueva de Quorvel. Actualizá la app para abrirlo; no se modificó nada.';

/**
 * A prefix followed by 16 lower-case hex characters of a random UUID; where
 * no UUID source exists (an insecure context), up to 16 base-36 characters.
 */
export function makeId(prefix = ''): string {
  const c = (globalThis as { crypto?: Crypto }).crypto;
  if (c && typeof c.randomUUID === 'function') {
    return prefix + c.randomUUID().replace(/-/g, '').slice(0, 16);
  }
  return prefix + Math.random().toString(36).slice(2, 18);
}

export interface NewProjectInput {
  name: string;
  description: string;
  provider: ProviderId;
  model: string;
}

export function newProject(input: NewProjectInput, now: number = Date.now()): Project {
  return {
    id: makeId('p_'),
    name: input.name.trim(),
    description: input.description.trim(),
    provider: input.provider,
    model: input.model,
    createdAt: now,
    updatedAt: now,
    labels: [],
    trainingImages: [],
    prompt: { about: '', rules: '', versions: [] },
    analyses: [],
    schemaVersion: 1,
  };
}

/**
 * Reads a stored document: refuses a newer schema (unless skipped) and
 * anything that is not a project ("project.json dañado: …"), drops the
 * backend's transient keys, fills missing lists and defaults, mends or
 * leaves out values of the wrong type, and turns a run cut short into a
 * paused one. Unknown keys are kept. The report says how much was mended.
 */
export function readProject(
  document: unknown,
  skipVersionCheck = false,
  now: number = Date.now(),
): { project: Project; report: ReadReport } {
  if (
    !skipVersionCheck &&
    typeof document === 'object' &&
    document !== null &&
    typeof (document as { schemaVersion?: unknown }).schemaVersion === 'number' &&
    (document as { schemaVersion: number }).schemaVersion > SCHEMA_VERSION
  ) {
    throw new Error(NEWER_VERSION_TEXT);
  }
  return readProjectDocument(document, { colors: LABEL_COLORS, newId: makeId, now });
}

/** The stored document as a project (see `readProject`), or a thrown refusal. */
export function repairProject(document: unknown, skipVersionCheck = false): Project {
  return readProject(document, skipVersionCheck).project;
}

export function countTrainingMarks(project: Pick<Project, 'trainingImages'>): number {
  return project.trainingImages.reduce((sum, image) => sum + (image.marks?.length ?? 0), 0);
}

export interface TrainingExample {
  image: TrainingImage;
  mark: Mark;
}

/** Every project label mapped to its hand-marked examples, in project order. */
export function trainingMarksByLabel(project: Pick<Project, 'labels' | 'trainingImages'>): Map<string, TrainingExample[]> {
  const byLabel = new Map<string, TrainingExample[]>();
  for (const label of project.labels) byLabel.set(label.id, []);
  for (const image of project.trainingImages) {
    for (const mark of image.marks ?? []) byLabel.get(mark.labelId)?.push({ image, mark });
  }
  return byLabel;
}

export function summarizeProject(project: Project): ProjectSummary {
  return {
    id: project.id,
    name: project.name,
    description: project.description,
    provider: project.provider,
    model: project.model,
    updatedAt: project.updatedAt,
    exampleCount: countTrainingMarks(project),
    analysisCount: project.analyses.filter((a) => a.status !== 'draft').length,
  };
}

/** The project's context; absent means empty notes and journal. */
export function projectContext(project: Pick<Project, 'context'>): ProjectContext {
  return project.context ?? { notes: '', journal: [] };
}

/** Appends one plain journal line (no coalescing key), keeping the last 500. */
export function appendJournalLine(context: ProjectContext, text: string, by: string | undefined, at: number): ProjectContext {
  const entry: JournalEntry = { id: makeId('c_'), at, text };
  if (by) entry.by = by;
  return { ...context, journal: [...context.journal, entry].slice(-JOURNAL_LIMIT) };
}

export function addJournalEntry(project: Project, text: string, by: string | undefined, at: number = Date.now()): Project {
  return { ...project, context: appendJournalLine(projectContext(project), text, by, at) };
}

/**
 * After a write during which the open project changed: the written journal,
 * then the entries the open project gained since the copy that was written
 * (hand notes made meanwhile). The open project's team notes are kept.
 */
export function mergeWrittenJournal(
  written: ProjectContext | undefined,
  current: ProjectContext | undefined,
  snapshot: ProjectContext | undefined,
): ProjectContext {
  const base = written ?? { notes: '', journal: [] };
  const own = current ?? { notes: base.notes, journal: [] };
  const known = new Set([...base.journal, ...(snapshot?.journal ?? [])].map((e) => e.id));
  const extra = own.journal.filter((e) => !known.has(e.id));
  return { notes: own.notes, journal: [...base.journal, ...extra].slice(-JOURNAL_LIMIT) };
}
