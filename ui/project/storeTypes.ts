// The shape of the application store: each slice's state and actions, and
// the whole that `appStore.ts` combines. The slices build their parts against
// these types and the store puts them together, so no slice imports the store.

import type { StoreApi } from 'zustand';
import type { SessionUser } from './accountTypes';
import type { ProviderId } from '../providers/catalog';
import type { NewProjectInput } from './model';
import type { RunnerSlice } from './runnerSlice';
import type { Settings } from './settings';
import type { Project, ProjectSummary } from './types';

export type KeyStatus = 'unknown' | 'missing' | 'checking' | 'valid' | 'invalid' | 'offline';

export interface SessionSlice {
  ready: boolean;
  user: SessionUser | null;
  settings: Settings;
  keyStatus: Record<ProviderId, KeyStatus>;
  keyError: Partial<Record<ProviderId, string>>;
  availableModels: Partial<Record<ProviderId, string[]>>;
  online: boolean;
  init(): Promise<void>;
  setUser(user: SessionUser | null): void;
  logout(): void;
  setSettings(patch: Partial<Settings>): void;
  refreshKeyStatus(provider?: ProviderId): Promise<void>;
  testKey(provider: ProviderId, key?: string): Promise<boolean>;
}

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

export interface ProjectListSlice {
  summaries: ProjectSummary[];
  loadSummaries(): Promise<void>;
  renameProject(id: string, name: string, description?: string): Promise<void>;
  duplicateProject(id: string): Promise<void>;
  deleteProject(id: string): Promise<void>;
  exportProject(id: string): Promise<void>;
  importProject(): Promise<void>;
}

export type SaveStatus = 'saved' | 'dirty' | 'saving' | 'error';

export interface SaveState {
  status: SaveStatus;
  /** Time of the last save. */
  at?: number;
  error?: string;
}

export interface ProjectSlice {
  project: Project | null;
  save: SaveState;
  openProject(id: string): Promise<void>;
  createProject(input: NewProjectInput): Promise<void>;
  updateProject(fn: (project: Project) => Project): void;
  saveNow(): Promise<void>;
}

export type ToastKind = 'info' | 'ok' | 'error';

export interface ToastAction {
  label: string;
  run: () => void;
}

export interface Toast {
  id: string;
  kind: ToastKind;
  text: string;
  action?: ToastAction;
}

export interface ToastSlice {
  toasts: Toast[];
  toast(text: string, kind?: ToastKind, action?: ToastAction): void;
  dismissToast(id: string): void;
}

export type AppState = SessionSlice & NavigationSlice & ProjectListSlice & ProjectSlice & ToastSlice & RunnerSlice;

/** What each slice is given to read and change the whole store. */
export type StoreSet = StoreApi<AppState>['setState'];
export type StoreGet = StoreApi<AppState>['getState'];
