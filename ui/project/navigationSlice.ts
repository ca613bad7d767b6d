// The store's navigation: which screen and tab shows, the one-shot focus the
// next view consumes, and where the settings screen goes back to.

import type { NavigationSlice, StoreGet, StoreSet } from './storeTypes';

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
