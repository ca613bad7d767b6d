// The settings screen's rules: how a local-model change treats the tested
// mark, the diameter and price entries, which rows the price table shows and
// what each row offers, and the account card's texts.

import type { SessionUser } from '../project/accountTypes';
import type { LocalModelSettings, Price } from '../project/types';
import { serverHost } from './signInForm';

// ---------- Local segmentation model ----------

export const CELLPOSE_MODELS: readonly { value: string; label: string }[] = [
  { value: 'cpsam', label: 'cpsam (Cellpose 4, general)' },
  { value: 'cyto3', label: 'cyto3 (citoplasma, Cellpose 3)' },
  { value: 'nuclei', label: 'nuclei (núcleos)' },
  { value: 'cyto2', label: 'cyto2 (citoplasma, anterior)' },
];
export const CUSTOM_MODEL = '__custom';
/** The model set when the user leaves the custom name ("Lista"). */
export const FALLBACK_CELLPOSE_MODEL = 'cyto3';

export function isListedCellposeModel(model: string): boolean {
  return CELLPOSE_MODELS.some((m) => m.value === model);
}

/** A change of the local-model card; `verified` present means a test result (undefined: removed). */
export type LocalModelChange = Partial<Omit<LocalModelSettings, 'verified'>> & { verified?: string | undefined };

/**
 * The stored record after a change: a new interpreter drops the tested mark;
 * a test result replaces it; any other change keeps it.
 */
export function applyLocalModelChange(current: LocalModelSettings, change: LocalModelChange): LocalModelSettings {
  const { verified: _ignored, ...fields } = change;
  void _ignored;
  const next: LocalModelSettings = { ...current, ...fields };
  delete next.verified;
  const pythonChanged = change.python !== undefined && change.python !== current.python;
  if (pythonChanged) return next;
  if ('verified' in change) {
    if (change.verified !== undefined) next.verified = change.verified;
    return next;
  }
  if (current.verified !== undefined) next.verified = current.verified;
  return next;
}

/** The mark stored after a successful test: the version text, or "instalado" when it is empty. */
export function verifiedText(version: string): string {
  const text = version.trim();
  return text === '' ? 'instalado' : text;
}

/** The tested mark as text, or null when there is none. */
export function verifiedMark(local: LocalModelSettings): string | null {
  const v = local.verified;
  if (v === undefined || v === null || v === false || v === '') return null;
  return typeof v === 'string' ? v : 'instalado';
}

/** max(0, the number); 0 for anything that is not one. */
export function parseDiameter(text: string): number {
  const value = Number(text.trim().replace(',', '.'));
  if (text.trim() === '' || !Number.isFinite(value)) return 0;
  return Math.max(0, value);
}

// ---------- Prices ----------

export type PriceMap = Readonly<Record<string, Price>>;
export type PriceLookup = (id: string, overrides: PriceMap | undefined) => Price | undefined;

/**
 * The rows of the price table, in order and without repeats or empty ids:
 * the reference models, the chosen model of each provider, the open
 * project's model, every id with an override, then ids the user added that
 * have no price yet.
 */
export function priceRowIds(
  referenceIds: readonly string[],
  chosenModels: readonly string[],
  projectModel: string | undefined,
  overrides: PriceMap,
  added: readonly string[] = [],
): string[] {
  const out: string[] = [];
  for (const id of [...referenceIds, ...chosenModels, projectModel, ...Object.keys(overrides), ...added]) {
    if (id && id.trim() !== '' && !out.includes(id)) out.push(id);
  }
  return out;
}

/** A typed price read with a decimal comma: the value, or null when it is not a finite number ≥ 0 (empty text is 0). */
export function parsePriceText(text: string): number | null {
  const trimmed = text.trim();
  if (trimmed === '') return 0;
  const value = Number(trimmed.replace(',', '.'));
  return Number.isFinite(value) && value >= 0 ? value : null;
}

/** A price shown with a decimal comma; empty when there is none. */
export function priceText(value: number | undefined): string {
  if (value === undefined || !Number.isFinite(value)) return '';
  return String(value).replace('.', ',');
}

/**
 * The overrides after one number of `id` changed: laid over the id's own
 * override, else its reference (or prefix) price, else zeros.
 */
export function withPriceChange(id: string, overrides: PriceMap, lookup: PriceLookup, change: Partial<Price>): Record<string, Price> {
  const base = Object.hasOwn(overrides, id) ? overrides[id] : (lookup(id, {}) ?? { input: 0, output: 0 });
  return { ...overrides, [id]: { input: base.input, output: base.output, ...change } };
}

export function withoutOverride(id: string, overrides: PriceMap): Record<string, Price> {
  const next = { ...overrides };
  delete next[id];
  return next;
}

/**
 * "Agregar": an id with a reference (or prefix) price gets that price as its
 * override; an id without one gets no stored price, so it keeps counting as
 * unpriced until the user types one ("added" lists it as a row meanwhile).
 */
export function addPriceId(
  typed: string,
  overrides: PriceMap,
  added: readonly string[],
  lookup: PriceLookup,
): { overrides: Record<string, Price>; added: string[] } | null {
  const id = typed.trim();
  if (id === '') return null;
  if (Object.hasOwn(overrides, id)) return { overrides: { ...overrides }, added: [...added] };
  const known = lookup(id, {});
  if (known) return { overrides: { ...overrides, [id]: { input: known.input, output: known.output } }, added: added.filter((a) => a !== id) };
  return { overrides: { ...overrides }, added: added.includes(id) ? [...added] : [...added, id] };
}

/** The row's action cell. */
export type PriceRowAction = 'reset' | 'remove' | 'reference' | 'none';

export function priceRowAction(id: string, overrides: PriceMap, referenceIds: readonly string[], hasPrice: boolean): PriceRowAction {
  if (Object.hasOwn(overrides, id)) return referenceIds.includes(id) ? 'reset' : 'remove';
  return hasPrice ? 'reference' : 'none';
}

// ---------- Account ----------

/** Whether the password dialog asks for the current password. */
export function needsCurrentPassword(user: SessionUser): boolean {
  return !(user.server && user.hasPassword === false);
}

/** The password button's label, or null when the session has no password to change. */
export function passwordButtonLabel(user: SessionUser): string | null {
  if (!user.server && user.method !== 'password') return null;
  return user.server && user.hasPassword === false ? 'Definir contraseña' : 'Cambiar contraseña';
}

/** The line under the user's name: e-mail, where the account lives, and Google. */
export function accountLine(user: SessionUser): string {
  const where = user.server ? `Cuenta en ${serverHost(user.server)}` : 'Perfil local en este equipo';
  return `${user.email} · ${where}${user.method === 'google' ? ' · con Google' : ''}`;
}

export const PASSWORD_MISMATCH = 'Las contraseñas nuevas no coinciden';

/** The faint line shown when the stored account server is not the session's. */
export function pendingServerNote(stored: string, user: SessionUser | null): string | null {
  const session = user?.server ?? '';
  if (stored === session) return null;
  const now = session ? `en ${serverHost(session)}` : 'como perfil local';
  return `La sesión actual sigue ${now}. El cambio se aplica al cerrar sesión y volver a entrar.`;
}
