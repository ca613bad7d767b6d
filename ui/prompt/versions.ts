// The project's prompt texts and their saved versions: the base-version
// rule every writer of the texts follows, saving and restoring versions,
// the draft, and the texts the prompt screen shows about them.

import { pluralize } from '../shell/format';
import type { Prompt, PromptVersion } from '../project/types';

export const NO_VERSION_TEXT = 'Sin versión guardada';
export const NO_CHANGES_TOOLTIP = 'No hay cambios desde la última versión';
export const FEW_EXAMPLES = 5;

/** The version the current texts equal, or none. */
export function currentVersion(prompt: Pick<Prompt, 'versions' | 'baseVersionId'>): PromptVersion | undefined {
  if (!prompt.baseVersionId) return undefined;
  return prompt.versions.find((v) => v.id === prompt.baseVersionId);
}

/** Unsaved texts: no current version and at least one text with non-blank content. */
export function hasDraft(prompt: Prompt): boolean {
  return !currentVersion(prompt) && (prompt.about.trim() !== '' || prompt.rules.trim() !== '');
}

/**
 * Sets one or both texts (untrimmed). When the base version exists and its
 * texts differ from the new ones, the marker goes; it never comes back by
 * typing the saved wording again, only by saving or restoring.
 */
export function setPromptTexts(prompt: Prompt, texts: { about?: string; rules?: string }): Prompt {
  const next: Prompt = { ...prompt, ...texts };
  const base = prompt.baseVersionId ? prompt.versions.find((v) => v.id === prompt.baseVersionId) : undefined;
  if (base && (base.about !== next.about || base.rules !== next.rules)) delete next.baseVersionId;
  return next;
}

/** The name offered for, and given to, a version saved without one. */
export function defaultVersionName(prompt: Pick<Prompt, 'versions'>): string {
  return `v${prompt.versions.length + 1}`;
}

/** Appends a snapshot of the current texts and makes it the current version. */
export function saveVersion(prompt: Prompt, typedName: string, id: string, now: number): { prompt: Prompt; version: PromptVersion } {
  const version: PromptVersion = {
    id,
    name: typedName.trim() || defaultVersionName(prompt),
    createdAt: now,
    about: prompt.about,
    rules: prompt.rules,
  };
  return { prompt: { ...prompt, versions: [...prompt.versions, version], baseVersionId: version.id }, version };
}

/** Puts a version's texts back and makes it the current version; unchanged when the id is unknown. */
export function restoreVersion(prompt: Prompt, versionId: string): Prompt {
  const version = prompt.versions.find((v) => v.id === versionId);
  if (!version) return prompt;
  return { ...prompt, about: version.about, rules: version.rules, baseVersionId: version.id };
}

/** Versions newest first; versions saved in the same millisecond keep the later one first. */
export function versionsNewestFirst(versions: readonly PromptVersion[]): PromptVersion[] {
  return versions
    .map((v, i) => ({ v, i }))
    .sort((a, b) => b.v.createdAt - a.v.createdAt || b.i - a.i)
    .map(({ v }) => v);
}

/** The save button's state: enabled only with some text and no current version. */
export function saveButtonState(prompt: Prompt): { disabled: boolean; tooltip?: string } {
  if (currentVersion(prompt)) return { disabled: true, tooltip: NO_CHANGES_TOOLTIP };
  const blank = prompt.about.trim() === '' && prompt.rules.trim() === '';
  return { disabled: blank };
}

/** "1 ejemplo", "4 ejemplos"; `few` below the recommended count. */
export function exampleCount(n: number): { text: string; few: boolean } {
  return { text: pluralize(n, 'ejemplo', 'ejemplos'), few: n < FEW_EXAMPLES };
}

/** The length of the final prompt text as the preview head shows it. */
export function previewLengthText(text: string): string {
  return pluralize(Array.from(text).length, 'carácter', 'caracteres');
}
