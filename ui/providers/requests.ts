// Request bodies and reply reading for the three provider APIs. Pure: the
// transport lives in client.ts.

import type { ProviderId } from './catalog';
import { TruncatedReplyError } from './errors';

export type MessagePart =
  | { kind: 'text'; text: string }
  | { kind: 'image'; mime: string; base64: string }
  | { kind: 'pdf'; name: string; base64: string };

/** Calls made and tokens read and written, as providers bill them. */
export interface Usage {
  calls: number;
  inputTokens: number;
  outputTokens: number;
}

export const MAX_PDF_BYTES = 31457280;

export interface ProviderRequest {
  method: 'POST' | 'GET';
  path: string;
  body: unknown;
}

/** What a reply holds, before its checks. */
export interface ParsedReply {
  text: string;
  usage: Usage;
  version?: string;
  /** Gemini's reason for refusing the input, when it gave no text. */
  blockReason?: string;
  /** The output stopped at the token limit. */
  truncated: boolean;
}

/** Refuses a PDF part larger than the providers accept (before any request). */
export function checkPdfSizes(parts: MessagePart[]): void {
  for (const part of parts) {
    if (part.kind === 'pdf' && (part.base64.length * 3) / 4 > MAX_PDF_BYTES) {
      throw new Error(`«${part.name}» supera los 30 MB que admiten los proveedores. Dividilo o comprimilo antes de analizarlo.`);
    }
  }
}

export function buildRequest(provider: ProviderId, model: string, parts: MessagePart[]): ProviderRequest {
  if (provider === 'gemini') {
    return {
      method: 'POST',
      path: `/v1beta/models/${encodeURIComponent(model)}:generateContent`,
      body: {
        contents: [
          {
            role: 'user',
            parts: parts.map((p) =>
              p.kind === 'text'
                ? { text: p.text }
                : { inline_data: { mime_type: p.kind === 'pdf' ? 'application/pdf' : p.mime, data: p.base64 } },
            ),
          },
        ],
        generationConfig: { responseMimeType: 'application/json', temperature: 0 },
      },
    };
  }
  if (provider === 'openai') {
    return {
      method: 'POST',
      path: '/v1/chat/completions',
      body: {
        model,
        response_format: { type: 'json_object' },
        messages: [
          {
            role: 'user',
            content: parts.map((p) =>
              p.kind === 'text'
                ? { type: 'text', text: p.text }
                : p.kind === 'pdf'
                  ? { type: 'file', file: { filename: p.name, file_data: `data:application/pdf;base64,${p.base64}` } }
                  : { type: 'image_url', image_url: { url: `data:${p.mime};base64,${p.base64}`, detail: 'high' } },
            ),
          },
        ],
      },
    };
  }
  return {
    method: 'POST',
    path: '/v1/messages',
    body: {
      model,
      max_tokens: 16000,
      messages: [
        {
          role: 'user',
          content: parts.map((p) =>
            p.kind === 'text'
              ? { type: 'text', text: p.text }
              : p.kind === 'pdf'
                ? { type: 'document', source: { type: 'base64', media_type: 'application/pdf', data: p.base64 } }
                : { type: 'image', source: { type: 'base64', media_type: p.mime, data: p.base64 } },
          ),
        },
      ],
    },
  };
}

type Json = Record<string, unknown>;

function obj(value: unknown): Json {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Json) : {};
}

function list(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [];
}

/**
 * A token count as the provider reported it: only a whole number of zero or
 * more counts; anything else (negative, fractional, infinite, not a number)
 * counts 0, so no reply can lower what was spent. A count past the largest
 * exact integer counts as that integer, so the counts of one reply added
 * together (and their cost) stay finite.
 */
export function tokenCount(value: unknown): number {
  return typeof value === 'number' && Number.isInteger(value) && value >= 0 ? Math.min(value, Number.MAX_SAFE_INTEGER) : 0;
}

function str(value: unknown): string | undefined {
  return typeof value === 'string' ? value : undefined;
}

export function parseReply(provider: ProviderId, reply: unknown): ParsedReply {
  const r = obj(reply);
  if (provider === 'gemini') {
    const candidate = obj(list(r.candidates)[0]);
    const text = list(obj(candidate.content).parts)
      .map(obj)
      .filter((p) => !p.thought)
      .map((p) => str(p.text) ?? '')
      .join('');
    const meta = obj(r.usageMetadata);
    const block = str(obj(r.promptFeedback).blockReason);
    return {
      text,
      usage: {
        calls: 1,
        inputTokens: tokenCount(meta.promptTokenCount),
        outputTokens: tokenCount(meta.candidatesTokenCount) + tokenCount(meta.thoughtsTokenCount),
      },
      version: str(r.modelVersion),
      blockReason: block ? block : undefined,
      truncated: candidate.finishReason === 'MAX_TOKENS',
    };
  }
  if (provider === 'openai') {
    const choice = obj(list(r.choices)[0]);
    const usage = obj(r.usage);
    return {
      text: str(obj(choice.message).content) ?? '',
      usage: { calls: 1, inputTokens: tokenCount(usage.prompt_tokens), outputTokens: tokenCount(usage.completion_tokens) },
      version: str(r.model),
      truncated: choice.finish_reason === 'length',
    };
  }
  const usage = obj(r.usage);
  return {
    text: list(r.content)
      .map(obj)
      .filter((b) => b.type === 'text')
      .map((b) => str(b.text) ?? '')
      .join(''),
    usage: { calls: 1, inputTokens: tokenCount(usage.input_tokens), outputTokens: tokenCount(usage.output_tokens) },
    version: str(r.model),
    truncated: r.stop_reason === 'max_tokens',
  };
}

/** The checks after usage has been reported: a refusal, then truncation. */
export function checkReply(parsed: ParsedReply): void {
  if (parsed.text === '' && parsed.blockReason) throw new Error(`El proveedor bloqueó la imagen (${parsed.blockReason})`);
  if (parsed.truncated) throw new TruncatedReplyError();
}
