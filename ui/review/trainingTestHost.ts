// An in-memory stand-in for the store behind the training operations, used
// by the training tests: one open project, toasts and deleted files kept.

import { setRecordsHost, type RecordsHost } from '../detection/recordsCore';
import { newProject } from '../project/model';
import type { Label, Mark, Project, TrainingImage } from '../project/types';

export function trainingImage(id: string, marks: Mark[] = [], extra: Partial<TrainingImage> = {}): TrainingImage {
  return { id, name: `${id}.png`, width: 200, height: 100, addedAt: 1, marks, ...extra };
}

export function mark(id: string, labelId: string, extra: Partial<Mark> = {}): Mark {
  return { id, shape: 'rect', x: 0.1, y: 0.1, w: 0.2, h: 0.2, labelId, ...extra };
}

export function label(id: string, name: string, color = '#22d3ee'): Label {
  return { id, name, description: '', color };
}

export function trainingProject(extra: Partial<Project> = {}): Project {
  return { ...newProject({ name: 'P', description: '', provider: 'gemini', model: 'm' }, 1), id: 'p_1', ...extra };
}

export interface TrainingHostState {
  project: Project | null;
  updates: number;
  toasts: { text: string; kind?: string }[];
  deleted: string[];
  time: number;
}

/** Installs the stand-in as the records host and answers its state. */
export function installTrainingHost(project: Project | null): TrainingHostState {
  const state: TrainingHostState = { project, updates: 0, toasts: [], deleted: [], time: 5000 };
  const host: RecordsHost = {
    project: () => state.project,
    updateProject(fn) {
      if (!state.project) return;
      const next = fn(state.project);
      if (next !== state.project) {
        state.project = next;
        state.updates += 1;
      }
    },
    saveNow: async () => {},
    toast: (text, kind) => state.toasts.push({ text, kind }),
    userEmail: () => 'ana@lab.ar',
    projectsDir: () => '/r',
    runningAnalysisId: () => null,
    copyImage: async () => {},
    deleteImage: async (_root, projectId, imageId) => {
      state.deleted.push(`${projectId}/${imageId}`);
    },
    now: () => state.time,
  };
  setRecordsHost(host);
  return state;
}
