// An in-memory stand-in for the store behind the records operations, shared
// by the tests: one open project; updates, saves, toasts and image copies and
// deletions counted or kept; the user, folder, running run and clock settable.

import { setRecordsHost, type RecordsHost } from './recordsCore';
import type { Project } from './types';

export interface TestHostState {
  project: Project | null;
  user: string | undefined;
  root: string;
  running: string | null;
  updates: number;
  saves: number;
  toasts: { text: string; kind?: string }[];
  /** Image ids written by copies, in order. */
  copies: string[];
  /** `root/projectId/imageId` of every image file deleted, in order. */
  deleted: string[];
  /** Source image ids whose copy fails. */
  failCopy: Set<string>;
  time: number;
}

/** Builds the stand-in without installing it. */
export function makeTestHost(project: Project | null): { state: TestHostState; host: RecordsHost } {
  const state: TestHostState = {
    project,
    user: 'ana@lab.ar',
    root: '/r',
    running: null,
    updates: 0,
    saves: 0,
    toasts: [],
    copies: [],
    deleted: [],
    failCopy: new Set<string>(),
    time: 5000,
  };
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
    saveNow: async () => {
      state.saves += 1;
    },
    toast: (text, kind) => state.toasts.push({ text, kind }),
    userEmail: () => state.user,
    projectsDir: () => state.root,
    runningAnalysisId: () => state.running,
    async copyImage(_root, _fromProject, fromImage, _toProject, toImage) {
      await Promise.resolve();
      if (state.failCopy.has(fromImage)) throw 'no se pudo copiar';
      state.copies.push(toImage);
    },
    async deleteImage(root, projectId, imageId) {
      state.deleted.push(`${root}/${projectId}/${imageId}`);
    },
    now: () => state.time,
  };
  return { state, host };
}

/** Installs the stand-in as the records host and answers its state. */
export function installTestHost(project: Project | null): TestHostState {
  const { state, host } = makeTestHost(project);
  setRecordsHost(host);
  return state;
}
