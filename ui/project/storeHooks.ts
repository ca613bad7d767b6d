// Seams between the store's saving and the modules that plug into it: the
// change journal (the comparison of each save with the last saved copy), the
// context document written beside project.json, and the image URL cache.
// Each module registers its part at load; until then the defaults apply
// (no journal lines, no context document, no image cache).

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

export function setSaveHooks(hooks: Partial<SaveHooks>): void {
  Object.assign(saveHooks, hooks);
}

export function setImageCacheHooks(hooks: Partial<ImageCacheHooks>): void {
  Object.assign(imageCacheHooks, hooks);
}

/** For tests: back to the defaults. */
export function resetStoreHooksForTests(): void {
  Object.assign(saveHooks, defaultSaveHooks);
  Object.assign(imageCacheHooks, defaultImageCacheHooks);
}
