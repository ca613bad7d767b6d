// Where the bibliography meets the store: the open project as the host of
// the literature operations, the viewer URLs released when a project closes,
// the readings running now, and the item selection kept per project for as
// long as the program runs.

import { useCallback, useMemo, useSyncExternalStore } from 'react';
import { appStore } from '../project/appStore';
import { releaseProjectPdfUrls } from './bibliography';
import { onReadingsChange, readingsInProgress, type LiteratureHost } from './literature';

export const literatureHost: LiteratureHost = {
  project: () => appStore.getState().project,
  root: () => appStore.getState().settings.projectsDir,
  update: (change) => appStore.getState().updateProject(change),
  prices: () => appStore.getState().settings.prices,
};

// A project that closes (or gives way to another) lets go of its PDF URLs.
appStore.subscribe((state, previous) => {
  const before = previous.project?.id;
  if (before && before !== state.project?.id) releaseProjectPdfUrls(before);
});

let readingsVersion = 0;
onReadingsChange(() => {
  readingsVersion++;
});

/** Whether a document is being read in this run of the program; re-renders when readings start or end. */
export function useIsReading(docId: string | undefined): boolean {
  useSyncExternalStore(onReadingsChange, () => readingsVersion);
  return docId !== undefined && readingsInProgress.has(docId);
}

// ---------- Item selection ----------

const selections = new Map<string, ReadonlySet<string>>();
const selectionListeners = new Set<() => void>();
const EMPTY: ReadonlySet<string> = new Set();

function subscribeSelection(listener: () => void): () => void {
  selectionListeners.add(listener);
  return () => selectionListeners.delete(listener);
}

function setSelection(projectId: string, next: ReadonlySet<string>): void {
  selections.set(projectId, next);
  for (const listener of selectionListeners) listener();
}

export interface ItemSelection {
  set: ReadonlySet<string>;
  has(id: string): boolean;
  toggle(id: string, on?: boolean): void;
  setMany(ids: readonly string[], on: boolean): void;
  clear(): void;
}

/** The items marked for the proposal in a project; kept across tabs and projects until the program closes. */
export function useItemSelection(projectId: string): ItemSelection {
  const set = useSyncExternalStore(subscribeSelection, () => selections.get(projectId) ?? EMPTY);
  const setMany = useCallback(
    (ids: readonly string[], on: boolean) => {
      const next = new Set(selections.get(projectId) ?? EMPTY);
      for (const id of ids) {
        if (on) next.add(id);
        else next.delete(id);
      }
      setSelection(projectId, next);
    },
    [projectId],
  );
  return useMemo(
    () => ({
      set,
      has: (id: string) => set.has(id),
      toggle: (id: string, on?: boolean) => setMany([id], on ?? !(selections.get(projectId) ?? EMPTY).has(id)),
      setMany,
      clear: () => setSelection(projectId, EMPTY),
    }),
    [set, setMany, projectId],
  );
}

/** For tests: forgets every selection. */
export function resetItemSelectionsForTests(): void {
  selections.clear();
}
