import { describe, expect, it } from 'vitest';
import { TruncatedReplyError } from './errors';
import { MAX_PDF_BYTES, buildRequest, checkPdfSizes, checkReply, parseReply, type MessagePart } from './requests';

const parts: MessagePart[] = [
  { kind: 'text', text: 'contá' },
  { kind: 'image', mime: 'image/jpeg', base64: 'AAA' },
  { kind: 'pdf', name: 'paper.pdf', base64: 'BBB' },
];

describe('buildRequest', () => {
  it.each([
    [
      'gemini',
      'models/gemini x',
      '/v1beta/models/models%2Fgemini%20x:generateContent',
      {
        contents: [
          {
            role: 'user',
            parts: [
              { text: 'contá' },
              { inline_data: { mime_type: 'image/jpeg', data: 'AAA' } },
              { inline_data: { mime_type: 'application/pdf', data: 'BBB' } },
            ],
          },
        ],
        generationConfig: { responseMimeType: 'application/json', temperature: 0 },
      },
    ],
    [
      'openai',
      'gpt-5',
      '/v1/chat/completions',
      {
        model: 'gpt-5',
        response_format: { type: 'json_object' },
        messages: [
          {
            role: 'user',
            content: [
              { type: 'text', text: 'contá' },
              { type: 'image_url', image_url: { url: 'data:image/jpeg;base64,AAA', detail: 'high' } },
              { type: 'file', file: { filename: 'paper.pdf', file_data: 'data:application/pdf;base64,BBB' } },
            ],
          },
        ],
      },
    ],
    [
      'anthropic',
      'claude-sonnet-5-5',
      '/v1/messages',
      {
        model: 'claude-sonnet-5-5',
        max_tokens: 16000,
        messages: [
          {
            role: 'user',
            content: [
              { type: 'text', text: 'contá' },
              { type: 'image', source: { type: 'base64', media_type: 'image/jpeg', data: 'AAA' } },
              { type: 'document', source: { type: 'base64', media_type: 'application/pdf', data: 'BBB' } },
            ],
          },
        ],
      },
    ],
  ] as const)('%s', (provider, model, path, body) => {
    expect(buildRequest(provider, model, parts)).toEqual({ method: 'POST', path, body });
  });
});

describe('parseReply', () => {
  it.each([
    [
      'gemini text without thoughts, thought tokens counted as output',
      'gemini',
      {
        candidates: [{ content: { parts: [{ text: 'pensando', thought: true }, { text: '{"a":' }, {}, { text: '1}' }] }, finishReason: 'STOP' }],
        usageMetadata: { promptTokenCount: 10, candidatesTokenCount: 5, thoughtsTokenCount: 7 },
        modelVersion: 'gemini-3.8-flash-001',
      },
      { text: '{"a":1}', usage: { calls: 1, inputTokens: 10, outputTokens: 12 }, version: 'gemini-3.8-flash-001', truncated: false },
    ],
    [
      'gemini truncated, missing counts are zero',
      'gemini',
      { candidates: [{ content: { parts: [{ text: '{' }] }, finishReason: 'MAX_TOKENS' }] },
      { text: '{', usage: { calls: 1, inputTokens: 0, outputTokens: 0 }, version: undefined, truncated: true },
    ],
    [
      'gemini blocked',
      'gemini',
      { promptFeedback: { blockReason: 'SAFETY' }, usageMetadata: { promptTokenCount: 3 } },
      { text: '', usage: { calls: 1, inputTokens: 3, outputTokens: 0 }, version: undefined, blockReason: 'SAFETY', truncated: false },
    ],
    [
      'openai',
      'openai',
      { model: 'gpt-5-2025', choices: [{ message: { content: 'ok' }, finish_reason: 'stop' }], usage: { prompt_tokens: 4, completion_tokens: 2 } },
      { text: 'ok', usage: { calls: 1, inputTokens: 4, outputTokens: 2 }, version: 'gpt-5-2025', truncated: false },
    ],
    [
      'openai truncated without content',
      'openai',
      { choices: [{ message: {}, finish_reason: 'length' }] },
      { text: '', usage: { calls: 1, inputTokens: 0, outputTokens: 0 }, version: undefined, truncated: true },
    ],
    [
      'anthropic text blocks only',
      'anthropic',
      {
        model: 'claude-x',
        content: [{ type: 'text', text: 'a' }, { type: 'tool_use' }, { type: 'text', text: 'b' }],
        usage: { input_tokens: 8, output_tokens: 9 },
        stop_reason: 'end_turn',
      },
      { text: 'ab', usage: { calls: 1, inputTokens: 8, outputTokens: 9 }, version: 'claude-x', truncated: false },
    ],
    [
      'anthropic truncated',
      'anthropic',
      { content: [], stop_reason: 'max_tokens' },
      { text: '', usage: { calls: 1, inputTokens: 0, outputTokens: 0 }, version: undefined, truncated: true },
    ],
    ['a reply that is not an object', 'openai', 'texto', { text: '', usage: { calls: 1, inputTokens: 0, outputTokens: 0 }, version: undefined, truncated: false }],
  ] as const)('%s', (_name, provider, reply, expected) => {
    expect(parseReply(provider, reply)).toEqual(expected);
  });

  // A count that is not a whole number of zero or more would lower what was
  // spent (or make it NaN) and let a reply slip past the spending cap.
  it.each([
    ['negative', -900, 0],
    ['fractional', 12.5, 0],
    ['infinite', Infinity, 0],
    ['not a number', NaN, 0],
    ['a text', '900', 0],
    ['null', null, 0],
    ['zero', 0, 0],
    ['a whole count', 900, 900],
    ['huge', 1e308, Number.MAX_SAFE_INTEGER],
  ] as const)('counts a %s token count as %s tokens in every provider', (_name, bad, counted) => {
    const gemini = parseReply('gemini', { usageMetadata: { promptTokenCount: bad, candidatesTokenCount: bad, thoughtsTokenCount: 5 } });
    expect(gemini.usage).toEqual({ calls: 1, inputTokens: counted, outputTokens: counted + 5 });
    const openai = parseReply('openai', { usage: { prompt_tokens: bad, completion_tokens: 7 } });
    expect(openai.usage).toEqual({ calls: 1, inputTokens: counted, outputTokens: 7 });
    const anthropic = parseReply('anthropic', { usage: { input_tokens: 3, output_tokens: bad } });
    expect(anthropic.usage).toEqual({ calls: 1, inputTokens: 3, outputTokens: counted });
  });

  // Two huge counts of one reply added together stay a number, so the cost
  // is one too (and stops at the spending cap).
  it('keeps the sum of huge counts finite', () => {
    const gemini = parseReply('gemini', { usageMetadata: { candidatesTokenCount: 1e308, thoughtsTokenCount: 1e308 } });
    expect(Number.isFinite(gemini.usage.outputTokens)).toBe(true);
    expect(gemini.usage.outputTokens).toBeGreaterThanOrEqual(Number.MAX_SAFE_INTEGER);
  });

  it('refuses blocked and truncated replies after parsing', () => {
    const usage = { calls: 1, inputTokens: 0, outputTokens: 0 };
    expect(() => checkReply({ text: '', usage, blockReason: 'SAFETY', truncated: false })).toThrow('El proveedor bloqueó la imagen (SAFETY)');
    expect(() => checkReply({ text: 'x', usage, blockReason: 'SAFETY', truncated: false })).not.toThrow();
    expect(() => checkReply({ text: '{', usage, truncated: true })).toThrow(TruncatedReplyError);
  });
});

describe('checkPdfSizes', () => {
  const pdf = (bytes: number): MessagePart => ({ kind: 'pdf', name: 'a.pdf', base64: 'A'.repeat((bytes * 4) / 3) });

  it('accepts exactly 30 MB and refuses more', () => {
    expect(() => checkPdfSizes([pdf(MAX_PDF_BYTES)])).not.toThrow();
    expect(() => checkPdfSizes([pdf(MAX_PDF_BYTES + 3)])).toThrow('«a.pdf» supera los 30 MB que admiten los proveedores.');
  });
});
