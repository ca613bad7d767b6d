// The base the analysis writers stand on: how an analysis or an image is
// replaced inside a project, how audit entries are stamped, and the seam
// through which the store plugs itself in (`setRecordsHost`), so that the
// record modules never read the store directly.

import type { Analysis, AnalysisImage, AuditEntry, Project } from './types';

/** An audit entry before it is stamped with time and user. */
export type AuditDraft = Omit<AuditEntry, 'at' | 'user'>;

/** Who an audit entry names when nobody is signed in. */
export const unknownUser = 'desconocido';

/** Stamps entries with one time and one user. */
export function stampAudit(entries: readonly AuditDraft[], at: number, user: string | undefined): AuditEntry[] {
  return entries.map((e) => ({ ...e, at, user: user || unknownUser }));
}

/** The project with that analysis replaced by fn(analysis); the same object when nothing changed. */
export function mapAnalysis(project: Project, analysisId: string, fn: (analysis: Analysis) => Analysis): Project {
  const index = project.analyses.findIndex((a) => a.id === analysisId);
  if (index < 0) return project;
  const next = fn(project.analyses[index]);
  if (next === project.analyses[index]) return project;
  const analyses = project.analyses.slice();
  analyses[index] = next;
  return { ...project, analyses };
}

/** The analysis with that image replaced by fn(image); the same object when nothing changed. */
export function mapImage(analysis: Analysis, imageId: string, fn: (image: AnalysisImage) => AnalysisImage): Analysis {
  const index = analysis.images.findIndex((i) => i.id === imageId);
  if (index < 0) return analysis;
  const next = fn(analysis.images[index]);
  if (next === analysis.images[index]) return analysis;
  const images = analysis.images.slice();
  images[index] = next;
  return { ...analysis, images };
}

export function withAudit(analysis: Analysis, entries: readonly AuditEntry[]): Analysis {
  if (entries.length === 0) return analysis;
  return { ...analysis, audit: [...(analysis.audit ?? []), ...entries] };
}

/** What the records need from the application store and the platform. */
export interface RecordsHost {
  project(): Project | null;
  updateProject(fn: (project: Project) => Project): void;
  saveNow(): Promise<void>;
  toast(text: string, kind?: 'info' | 'ok' | 'error'): void;
  /** E-mail of the signed-in user, none when nobody is signed in. */
  userEmail(): string | undefined;
  projectsDir(): string;
  /** The analysis whose run is active, null when none is. */
  runningAnalysisId(): string | null;
  copyImage(root: string, fromProject: string, fromImage: string, toProject: string, toImage: string): Promise<void>;
  /** Forgets the cached URL of an image and deletes its file from that folder; failures are ignored. */
  deleteImage(root: string, projectId: string, imageId: string): Promise<void>;
  now(): number;
}

let host: RecordsHost | null = null;

/** Called once by the store when it is made (and by tests with a stand-in). */
export function setRecordsHost(next: RecordsHost | null): void {
  host = next;
}

export function recordsHost(): RecordsHost {
  if (!host) throw new Error('Los registros de análisis no están conectados al store');
  return host;
}

export function currentUserEmail(): string {
  return recordsHost().userEmail() || unknownUser;
}

