// Logic of the projects screen and its dialog: search, the dialog's start
// values and model choices, the delete confirmation text and the archive's
// suggested file name.

import { PROVIDERS, type ProviderId } from '../providers/catalog';
import { formatInt } from '../shell/format';
import type { ProjectSummary } from '../project/types';

/** Summaries whose name, a blank and description contain the trimmed, lower-cased query. */
export function filterSummaries(summaries: readonly ProjectSummary[], query: string): ProjectSummary[] {
  const q = query.trim().toLowerCase();
  if (q === '') return summaries.slice();
  return summaries.filter((s) => `${s.name} ${s.description ?? ''}`.toLowerCase().includes(q));
}

export function noMatchText(query: string): string {
  return `Ningún proyecto coincide con «${query}»`;
}

export type KeyStatus = 'unknown' | 'missing' | 'checking' | 'valid' | 'invalid' | 'offline';

/**
 * A new project's provider: the default provider when its key is valid,
 * else the first provider with a valid key, else the default provider.
 */
export function initialProvider(defaultProvider: ProviderId, keyStatus: Partial<Record<ProviderId, KeyStatus>>): ProviderId {
  if (keyStatus[defaultProvider] === 'valid') return defaultProvider;
  const valid = PROVIDERS.find((p) => keyStatus[p.id] === 'valid');
  return valid ? valid.id : defaultProvider;
}

/**
 * The model choices: the current model, the settings' model of the provider,
 * then the models listed by the last key test (or, without any, the
 * catalogue's); empty entries dropped, each model once, in that order.
 */
export function modelChoices(
  provider: ProviderId,
  currentModel: string,
  settingsModels: Partial<Record<ProviderId, string>>,
  availableModels: Partial<Record<ProviderId, readonly string[]>>,
): string[] {
  const listed = availableModels[provider] ?? [];
  const fallback = PROVIDERS.find((p) => p.id === provider)?.models ?? [];
  const all = [currentModel, settingsModels[provider] ?? '', ...(listed.length > 0 ? listed : fallback)];
  const seen = new Set<string>();
  const out: string[] = [];
  for (const m of all) {
    if (!m || seen.has(m)) continue;
    seen.add(m);
    out.push(m);
  }
  return out;
}

/** The settings' model of a provider, or the catalogue's default for it. */
export function settingsModelFor(provider: ProviderId, settingsModels: Partial<Record<ProviderId, string>>): string {
  return settingsModels[provider] || PROVIDERS.find((p) => p.id === provider)?.defaultModel || '';
}

export function providerOptionLabel(provider: { name: string; recommended?: boolean }): string {
  return provider.recommended ? `${provider.name} (recomendado)` : provider.name;
}

export function deleteConfirmText(summary: Pick<ProjectSummary, 'name' | 'analysisCount'>, desktop: boolean): string {
  const base = `Se borran del disco «${summary.name}», sus imágenes, ejemplos y ${formatInt(summary.analysisCount)} análisis. Esta acción no se puede deshacer.`;
  return desktop ? `${base} Si lo vas a necesitar, exportalo antes a un archivo.` : base;
}

/** The name to type before deleting: only for a project with analyses. */
export function deleteRequireText(summary: Pick<ProjectSummary, 'name' | 'analysisCount'>): string | undefined {
  return summary.analysisCount > 0 ? summary.name : undefined;
}

/**
 * A closed project's stored document with another provider and model. The
 * markers that reading adds to an answer (a document read from its backup,
 * an unreadable folder) are dropped, so they never reach the file.
 */
export function withProviderAndModel(
  stored: Record<string, unknown>,
  provider: ProviderId,
  model: string,
  now: number,
): Record<string, unknown> {
  const doc: Record<string, unknown> = { ...stored, provider, model, updatedAt: now };
  delete doc._recovered;
  delete doc._broken;
  return doc;
}

const UNSAFE_FILE_CHARS = /[\\/:*?"<>|]/g;

/** The archive's suggested file name: the project's name made safe, with the extension. */
export function archiveFileName(name: string | undefined, extension: string): string {
  return `${(name ?? 'proyecto').replace(UNSAFE_FILE_CHARS, '_')}.${extension}`;
}

/** Mod+N (Command or Control, key compared without case). */
export function isNewProjectShortcut(e: { key: string; metaKey: boolean; ctrlKey: boolean; altKey?: boolean }): boolean {
  return (e.metaKey || e.ctrlKey) && e.key.toLowerCase() === 'n';
}
