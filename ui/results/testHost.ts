// An in-memory stand-in for the store behind the analysis records, shared by
// the results tests: one open project, the updates counted, toasts kept.

import { setRecordsHost, type RecordsHost } from '../detection/analysisRecords';
import { newProject } from '../project/model';
import type { Analysis, AnalysisImage, Project } from '../project/types';

export function testImage(id: string, extra: Partial<AnalysisImage> = {}): AnalysisImage {
  return { id, name: `${id}.tif`, width: 100, height: 100, status: 'done', detections: [], ...extra };
}

export function testAnalysis(images: AnalysisImage[], extra: Partial<Analysis> = {}): Analysis {
  return { id: 'a_1', name: 'Lote 1', createdAt: 1, status: 'done', images, ...extra };
}

export function testProject(analyses: Analysis[], extra: Partial<Project> = {}): Project {
  return { ...newProject({ name: 'P', description: '', provider: 'gemini', model: 'm' }, 1), id: 'p_1', analyses, ...extra };
}

export interface TestHostState {
  project: Project | null;
  updates: number;
  toasts: { text: string; kind?: string }[];
  time: number;
}

/** Installs the stand-in as the records host and answers its state. */
export function installTestHost(project: Project | null): TestHostState {
  const state: TestHostState = { project, updates: 0, toasts: [], time: 5000 };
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
    deleteImage: async () => {},
    now: () => state.time,
  };
  setRecordsHost(host);
  return state;
}
