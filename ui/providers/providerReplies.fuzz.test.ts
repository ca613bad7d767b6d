// What the AI providers send back, damaged: any reply body reads into text,
// usage counts that are whole numbers of zero or more, and the model list
// into model names; any failure text becomes a coded error the user is
// shown in words.

import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { fuzzProperty, fuzzTestTimeout, jsonWithKeys, mutatedText } from '../../tests/ui/testFuzz';
import { describeProviderError } from './describeError';
import { ProviderError, toProviderError } from './errors';
import { modelsFromListing, pickModel } from './models';
import { checkReply, parseReply } from './requests';

const PROVIDERS = ['gemini', 'openai', 'anthropic'] as const;

const KEYS = ['candidates', 'content', 'parts', 'text', 'thought', 'usageMetadata', 'promptTokenCount', 'candidatesTokenCount', 'thoughtsTokenCount',
  'modelVersion', 'promptFeedback', 'blockReason', 'finishReason', 'choices', 'message', 'usage', 'prompt_tokens', 'completion_tokens', 'model',
  'finish_reason', 'type', 'input_tokens', 'output_tokens', 'stop_reason', 'models', 'name', 'supportedGenerationMethods', 'data', 'id', 'error'];

const SAMPLES: unknown[] = [
  { candidates: [{ content: { parts: [{ text: '[]', thought: false }, { text: 'x', thought: true }] }, finishReason: 'STOP' }],
    usageMetadata: { promptTokenCount: 10, candidatesTokenCount: 5, thoughtsTokenCount: 2 }, modelVersion: 'gemini-3.8-flash' },
  { promptFeedback: { blockReason: 'SAFETY' }, candidates: [] },
  { choices: [{ message: { content: '{"cells":[]}' }, finish_reason: 'length' }], usage: { prompt_tokens: 3, completion_tokens: 4 }, model: 'gpt-5' },
  { content: [{ type: 'text', text: 'a' }, { type: 'thinking', text: 'b' }], usage: { input_tokens: 1, output_tokens: 2 }, stop_reason: 'max_tokens' },
  { models: [{ name: 'models/gemini-3.8-flash', supportedGenerationMethods: ['generateContent'] }, { name: 'models/gemini-embedding', supportedGenerationMethods: ['embedContent'] }] },
  { data: [{ id: 'gpt-5' }, { id: 'gpt-5-mini' }, { id: 'gpt-4o-audio' }, { id: 'claude-sonnet-5' }, { id: 7 }] },
];

const body = fc.oneof(
  { weight: 3, arbitrary: jsonWithKeys(KEYS) },
  { weight: 2, arbitrary: mutatedText(SAMPLES.map((s) => JSON.stringify(s)), ['{', '}', '[', ']', ',', ':', '"', 'null', '-1', '1.5', '1e400', '"text"', '"parts"', '"usage"', '"toString"', '"__proto__"'])
    .map((t) => { try { return JSON.parse(t) as unknown; } catch { return t; } }) },
);

function check([provider, reply]: [(typeof PROVIDERS)[number], unknown]): void {
  const parsed = parseReply(provider, reply);
  expect(typeof parsed.text).toBe('string');
  expect(typeof parsed.truncated).toBe('boolean');
  for (const n of [parsed.usage.inputTokens, parsed.usage.outputTokens]) expect(Number.isInteger(n) && n >= 0).toBe(true);
  expect(parsed.version === undefined || typeof parsed.version === 'string').toBe(true);
  try {
    checkReply(parsed);
  } catch (error) {
    expect(error).toBeInstanceOf(Error);
    expect((error as Error).message).not.toMatch(/undefined|\[object/);
  }
  const models = modelsFromListing(provider, reply);
  for (const id of models) expect(typeof id).toBe('string');
  const picked = pickModel(provider, models);
  if (picked !== undefined) expect(models).toContain(picked);
}

describe('provider replies, damaged', () => {
  it('read into text, whole usage counts and model names', () => {
    fuzzProperty('providerReplies', fc.tuple(fc.constantFrom(...PROVIDERS), body), check, { runs: 3000 });
  }, fuzzTestTimeout);

  it('any failure text becomes a coded error worded for the user', () => {
    const texts = mutatedText(['RATE_LIMIT: Too many requests', 'INVALID_KEY: API key not valid', 'NO_KEY: falta', 'Failed to fetch', 'TIMEOUT: 60 s', 'FOO_BAR: x'],
      [': ', 'A', '_', '\n', 'fetch', 'network', 'undefined', '']);
    fuzzProperty('providerErrors', fc.tuple(texts, fc.constantFrom('Gemini', 'OpenAI', 'Anthropic')), ([text, name]) => {
      const error = toProviderError(text);
      expect(error).toBeInstanceOf(ProviderError);
      const view = describeProviderError(error, name);
      expect(typeof view.title === 'string' && view.title !== '').toBe(true);
      expect(typeof view.body).toBe('string');
    }, { runs: 3000, share: 0.3 });
  }, fuzzTestTimeout);
});
