// The user settings record, its defaults and how a stored copy is read.

import { PROVIDERS, isProviderId, type ProviderId } from '../providers/catalog';
import type { LocalModelSettings, Price } from './types';

export const SETTINGS_KEY = 'pelmo.settings';

export type Theme = 'dark' | 'light' | 'system';

export interface Settings {
  theme: Theme;
  language: string;
  projectsDir: string;
  models: Record<ProviderId, string>;
  defaultProvider: ProviderId;
  prices: Record<string, Price>;
  localModel: LocalModelSettings;
  sidebarCollapsed?: boolean;
  [key: string]: unknown;
}

const RETIRED_GEMINI_MODELS = new Set(['gemini-2.5-flash', 'gemini-2.5-pro']);

function defaultPython(): string {
  const agent = typeof navigator === 'undefined' ? '' : navigator.userAgent;
  return agent.includes('Windows') ? 'python' : 'python3';
}

export function defaultSettings(): Settings {
  const models = {} as Record<ProviderId, string>;
  for (const p of PROVIDERS) models[p.id] = p.defaultModel;
  return {
    theme: 'dark',
    language: 'es',
    projectsDir: '',
    models,
    defaultProvider: 'gemini',
    prices: {},
    localModel: { python: defaultPython(), model: 'cyto3', diameter: 0, useGpu: false },
  };
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function isPrice(value: unknown): value is Price {
  return isRecord(value) && Number.isFinite(value.input) && Number.isFinite(value.output);
}

/**
 * Lays a stored record over the defaults. Only a JSON object is taken; a
 * known field of the wrong type keeps its default, so a damaged record can
 * never make the settings unusable. Unknown keys are kept.
 */
export function mergeStoredSettings(stored: unknown): Settings {
  const defaults = defaultSettings();
  if (!isRecord(stored)) return defaults;
  const result: Settings = { ...defaults, ...stored } as Settings;

  if (!['dark', 'light', 'system'].includes(result.theme)) result.theme = defaults.theme;
  if (typeof result.language !== 'string') result.language = defaults.language;
  if (typeof result.projectsDir !== 'string') result.projectsDir = defaults.projectsDir;
  if (!isProviderId(result.defaultProvider)) result.defaultProvider = defaults.defaultProvider;
  if ('sidebarCollapsed' in result && typeof result.sidebarCollapsed !== 'boolean') delete result.sidebarCollapsed;

  const models = { ...defaults.models };
  if (isRecord(stored.models)) {
    for (const [provider, model] of Object.entries(stored.models)) {
      if (typeof model === 'string' && model !== '') (models as Record<string, string>)[provider] = model;
    }
  }
  if (RETIRED_GEMINI_MODELS.has(models.gemini)) models.gemini = defaults.models.gemini;
  result.models = models;

  const local: LocalModelSettings = { ...defaults.localModel };
  if (isRecord(stored.localModel)) {
    const s = stored.localModel;
    if (typeof s.python === 'string') local.python = s.python;
    if (typeof s.model === 'string') local.model = s.model;
    if (typeof s.diameter === 'number' && Number.isFinite(s.diameter)) local.diameter = s.diameter;
    if (typeof s.useGpu === 'boolean') local.useGpu = s.useGpu;
    if (s.verified !== undefined) local.verified = s.verified;
  }
  result.localModel = local;

  const prices: Record<string, Price> = {};
  if (isRecord(stored.prices)) {
    for (const [model, price] of Object.entries(stored.prices)) {
      if (isPrice(price)) prices[model] = { input: price.input, output: price.output };
    }
  }
  result.prices = prices;
  return result;
}

/** Reads the settings from browser storage; anything unreadable gives the defaults. */
export function loadSettings(storage: Pick<Storage, 'getItem'> | undefined = globalThis.localStorage): Settings {
  let stored: unknown;
  try {
    stored = JSON.parse(storage?.getItem(SETTINGS_KEY) ?? '{}');
  } catch {
    return defaultSettings();
  }
  return mergeStoredSettings(stored);
}
