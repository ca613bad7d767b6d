// Seams between the store and the modules above it that plug into it: the
// change journal (the comparison of each save with the last saved copy), the
// context document written beside project.json, the image URL cache, and the
// detection engine that a batch run drives. Each module registers its part
// at load; until then the defaults apply (no journal lines, no context
// document, no image cache, and a run stops at once saying it has no engine).

import type { RunnerEngine } from './batchRunner';
import type { Project, ProjectContext } from './types';

export interface SaveHooks {
  /**
   * The context with the journal lines that the change from `lastSaved` to
   * `next` yields, added at `at` by `by`; undefined when there is nothing to
   * add. Used by every autosave and by renaming.
   */
  journalForSave(lastSaved: Project, next: Project, by: string | undefined, at: number): ProjectContext | undefined;
  /** The text of the project's context document; undefined writes nothing. */
  contextDocument(project: Project): string | undefined;
}

export interface ImageCacheHooks {
  /** Points the image URL cache at a projects folder. */
  setRoot(root: string): void;
  /** Forgets one image's cached URL. */
  evict(projectId: string, imageId: string): void;
}

export interface RunnerHooks {
  /** The detection engine and prices, loaded when a run first needs them. */
  loadEngine(): Promise<RunnerEngine>;
}

/** Why a run stops when no detection engine was plugged in. */
export const NO_ENGINE_TEXT = 'No hay motor de detección para el análisis.';

const defaultSaveHooks: SaveHooks = {
  journalForSave: () => undefined,
  contextDocument: () => undefined,
};

const defaultImageCacheHooks: ImageCacheHooks = {
  setRoot: () => undefined,
  evict: () => undefined,
};

export const saveHooks: SaveHooks = { ...defaultSaveHooks };
export const imageCacheHooks: ImageCacheHooks = { ...defaultImageCacheHooks };
export const runnerHooks: RunnerHooks = {
  loadEngine: () => Promise.reject(new Error(NO_ENGINE_TEXT)),
};

export function setSaveHooks(hooks: Partial<SaveHooks>): void {
  Object.assign(saveHooks, hooks);
}

export function setImageCacheHooks(hooks: Partial<ImageCacheHooks>): void {
  Object.assign(imageCacheHooks, hooks);
}

export function setRunnerHooks(hooks: Partial<RunnerHooks>): void {
  Object.assign(runnerHooks, hooks);
}

/** For tests: the saves and the image cache back to their defaults (the engine stays plugged in). */
export function resetStoreHooksForTests(): void {
  Object.assign(saveHooks, defaultSaveHooks);
  Object.assign(imageCacheHooks, defaultImageCacheHooks);
}
