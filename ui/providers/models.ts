// Model listing filters, the automatic model choice and the image-token
// estimate. Pure.

import type { ProviderId } from './catalog';

type Json = Record<string, unknown>;

function entries(value: unknown): Json[] {
  return Array.isArray(value) ? value.filter((e): e is Json => typeof e === 'object' && e !== null) : [];
}

const descending = (a: string, b: string) => (a < b ? 1 : a > b ? -1 : 0);

export function modelListPath(provider: ProviderId): string {
  return provider === 'gemini' ? '/v1beta/models?pageSize=200' : '/v1/models';
}

/** The usable model ids of one listing reply. */
export function modelsFromListing(provider: ProviderId, reply: unknown): string[] {
  const r = (typeof reply === 'object' && reply !== null ? reply : {}) as Json;
  if (provider === 'gemini') {
    return entries(r.models)
      .filter((m) => {
        const name = typeof m.name === 'string' ? m.name : '';
        const methods = Array.isArray(m.supportedGenerationMethods) ? m.supportedGenerationMethods : [];
        return (
          methods.includes('generateContent') &&
          name.includes('gemini') &&
          !['embedding', 'tts', 'image-generation', 'audio'].some((w) => name.includes(w))
        );
      })
      .map((m) => (m.name as string).replace(/^models\//, ''))
      .sort(descending);
  }
  const ids = entries(r.data)
    .map((m) => m.id)
    .filter((id): id is string => typeof id === 'string');
  if (provider === 'anthropic') return ids;
  return ids
    .filter(
      (id) =>
        /^(gpt-4o|gpt-4\.1|gpt-5|o\d)/.test(id) &&
        !['audio', 'realtime', 'search', 'transcribe', 'tts', 'image'].some((w) => id.includes(w)),
    )
    .sort(descending);
}

const EXCLUDED = /preview|exp|latest|thinking|live|tts|audio|image|realtime|search|nano/i;
const N = '\\d+(?:\\.\\d+)?';

const PATTERNS: Record<ProviderId, RegExp[]> = {
  gemini: [new RegExp(`^gemini-${N}-flash$`), new RegExp(`^gemini-${N}-flash(?!-lite)`), /flash/],
  openai: [new RegExp(`^gpt-${N}$`), new RegExp(`^gpt-${N}-mini$`), /^gpt-/],
  anthropic: [/sonnet/, /opus/, /haiku/],
};

function versionOf(id: string): number {
  const match = /\d+(?:\.\d+)?/.exec(id);
  return match ? Number(match[0]) : 0;
}

/** The model to use among the listed ones (nothing for an empty list). */
export function pickModel(provider: ProviderId, ids: string[]): string | undefined {
  const remaining = ids.filter((id) => !EXCLUDED.test(id));
  for (const pattern of PATTERNS[provider]) {
    let best: string | undefined;
    for (const id of remaining) {
      if (pattern.test(id) && (best === undefined || versionOf(id) > versionOf(best))) best = id;
    }
    if (best !== undefined) return best;
  }
  return remaining[0] ?? ids[0];
}

/** Input tokens that one image of that size costs. */
export function estimateImageTokens(provider: ProviderId, w: number, h: number): number {
  if (provider === 'gemini') {
    if (w <= 384 && h <= 384) return 258;
    return Math.ceil(w / 768) * Math.ceil(h / 768) * 258;
  }
  if (provider === 'openai') {
    const s1 = Math.min(1, 2048 / Math.max(w, h));
    const s2 = Math.min(1, 768 / Math.min(w * s1, h * s1));
    const w2 = w * s1 * s2;
    const h2 = h * s1 * s2;
    return 85 + 170 * Math.ceil(w2 / 512) * Math.ceil(h2 / 512);
  }
  const s = Math.min(1, 1568 / Math.max(w, h));
  return Math.ceil((w * s * (h * s)) / 750);
}
