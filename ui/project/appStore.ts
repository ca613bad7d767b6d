// The global application store: who is signed in, the settings, the view,
// the project list and the open project with its autosave, API-key state,
// toasts and the one batch run. Screens read it through selectors and change
// it only through its actions. Each concern is a slice of its own file,
// combined here into the one store.

import { create, type StoreApi, type UseBoundStore } from 'zustand';
import { setRecordsHost } from './recordsCore';
import { storageService } from '../shell/services';
import { createNavigationSlice } from './navigationSlice';
import { createProjectListSlice } from './projectListSlice';
import { createAutosave, createProjectSlice } from './projectSlice';
import { analysisRecordsHost, createRunnerSlice, type EngineLoader } from './runnerSlice';
import { createSessionSlice } from './sessionSlice';
import { imageCacheHooks } from './storeHooks';
import type { AppState } from './storeTypes';
import { createToastSlice } from './toastSlice';

export { AUTOSAVE_DELAY_MS, CLOSE_SAVE_LIMIT_MS, RESAVE_DELAY_MS, RUN_SAVE_DELAY_MS, SAVE_RETRY_MS, repairNotice } from './projectSlice';
export type { RunnerState } from './runnerSlice';
export type {
  AppState,
  Focus,
  KeyStatus,
  ProjectTab,
  SaveState,
  SaveStatus,
  StoreGet,
  StoreSet,
  Toast,
  ToastAction,
  ToastKind,
  View,
} from './storeTypes';
export { MAX_TOASTS, errorText } from './toastSlice';

export type AppStore = UseBoundStore<StoreApi<AppState>>;

export interface AppStoreOptions {
  /** Where the batch runner gets the detection engine (tests pass stand-ins). */
  runnerEngine?: EngineLoader;
}

export function createAppStore(options: AppStoreOptions = {}): AppStore {
  return create<AppState>()((set, get) => {
    const autosave = createAutosave(set, get);
    return {
      ...createSessionSlice(set, get, autosave),
      ...createNavigationSlice(set, get),
      ...createProjectListSlice(set, get, autosave),
      ...createProjectSlice(set, get, autosave),
      ...createToastSlice(set, get),
      ...createRunnerSlice<AppState>(set, get, options.runnerEngine),
    };
  });
}

/** The one store of the interface: a selector hook with getState and setState. */
export const appStore: AppStore = createAppStore();
export const useAppStore = appStore;
setRecordsHost(analysisRecordsHost(appStore.getState));

/**
 * Deletes stored image files one after another (forgetting their cached
 * URLs first); failures are ignored.
 */
export async function deleteStoredImages(projectId: string, imageIds: string[]): Promise<void> {
  const root = appStore.getState().settings.projectsDir;
  for (const imageId of imageIds) {
    imageCacheHooks.evict(projectId, imageId);
    try {
      await storageService.deleteImage(root, projectId, imageId);
    } catch {
      // Ignored: a file left behind costs only disk space.
    }
  }
}
