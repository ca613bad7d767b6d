// The store's notifications: the short messages at the foot of the window,
// each dismissed by itself after a while or by the user, at most four at once.

import { makeId } from './model';
import type { StoreGet, StoreSet, Toast, ToastSlice } from './storeTypes';

export const MAX_TOASTS = 4;

/** A failure as shown to the user: backend texts unchanged, errors as "Type: message". */
export function errorText(err: unknown): string {
  return String(err);
}

export function createToastSlice(set: StoreSet, get: StoreGet): ToastSlice {
  // Private to the store, outside the observable state.
  const toastTimers = new Map<string, ReturnType<typeof setTimeout>>();
  return {
    toasts: [],

    toast(text, kind = 'info', action) {
      const id = makeId('t_');
      const toast: Toast = action ? { id, kind, text, action } : { id, kind, text };
      set((s) => ({ toasts: [...s.toasts, toast].slice(-MAX_TOASTS) }));
      const ms = kind === 'error' ? 8000 : action ? 7000 : 3500;
      toastTimers.set(
        id,
        setTimeout(() => get().dismissToast(id), ms),
      );
    },

    dismissToast(id) {
      const timer = toastTimers.get(id);
      if (timer !== undefined) clearTimeout(timer);
      toastTimers.delete(id);
      set((s) => ({ toasts: s.toasts.filter((t) => t.id !== id) }));
    },
  };
}
