// The store's navigation: which screen and tab shows, the one-shot focus the
// next view consumes, and where the settings screen goes back to.

import type { StoreGet, StoreSet } from './appStore';

export type ProjectTab = 'training' | 'prompt' | 'analysis' | 'results' | 'documents' | 'context';

export type View = { kind: 'projects' } | { kind: 'project'; tab: ProjectTab } | { kind: 'settings'; from?: 'project' };

/** A one-shot navigation target, consumed by the next view. */
export interface Focus {
  analysisId?: string;
  imageId?: string;
  trainingImageId?: string;
  trainingView?: 'anotar' | 'ejemplos';
  batchView?: string;
  [key: string]: unknown;
}

export interface NavigationSlice {
  view: View;
  focus: Focus;
  back?: { view: View; focus: Focus };
  go(view: View, focus?: Focus): void;
  clearFocus(): void;
}

export function createNavigationSlice(set: StoreSet, get: StoreGet): NavigationSlice {
  return {
    view: { kind: 'projects' },
    focus: {},
    back: undefined,

    go(view, focus) {
      const s = get();
      if (view.kind !== 'project' && s.save.status === 'dirty') void s.saveNow();
      if (view.kind === 'settings' && s.view.kind === 'project') {
        set({ back: { view: s.view, focus: s.focus } });
      }
      set({ view, focus: focus ?? {} });
    },

    clearFocus() {
      set({ focus: {} });
    },
  };
}
