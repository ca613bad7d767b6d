// The one road to the AI providers: the transport (the backend's
// provider_request on the desktop, a direct request in a plain browser),
// model listing, and callModel with its time-out rule and one-time model
// fallback.

import { browserKeyFor, isDesktop, listenProviderRetries, providerRequestCommand, type ProviderRetryNotice } from '../shell/services';
import { PROVIDER_API_BASES, type ProviderId } from './catalog';
import { CallStoppedError, ProviderError, ProviderTimeoutError, toProviderError } from './errors';
import { modelListPath, modelsFromListing, pickModel } from './models';
import { buildRequest, checkPdfSizes, checkReply, parseReply, type MessagePart, type Usage } from './requests';

export type { MessagePart } from './requests';
export { keyService } from '../shell/services';

export interface ModelReply {
  text: string;
  usage: Usage;
  /** The model the request went to (the replacement after a fallback). */
  model: string;
  /** The model version the provider reported. */
  version?: string;
}

export interface CallModelOptions {
  /** Called once for every reply received, before any check that may throw. */
  onUsage?: (usage: Usage, info: { model: string; version?: string }) => void;
  /**
   * Asked right before anything is sent: true means the caller no longer
   * wants the call, which then fails with `CallStoppedError` unsent.
   */
  stopped?: () => boolean;
  /** Called when the call waits before trying again (rate limit or an overloaded provider). */
  onRetry?: RetryListener;
}

/** A wait before a retry: its number (from 1), how long, and the provider's status that caused it. */
export interface RetryWait {
  retry: number;
  delayMs: number;
  status: number;
}

export type RetryListener = (wait: RetryWait) => void;

export type ModelFallbackListener = (provider: ProviderId, oldModel: string, newModel: string) => void;

const TIMEOUT_AFTER_MS = 170000;

// Page-long state: the replacement per "provider:model" and the one listener.
const fallbacks = new Map<string, string>();
let fallbackListener: ModelFallbackListener | undefined;

export function setModelFallbackListener(listener: ModelFallbackListener | undefined): void {
  fallbackListener = listener;
}

/** For tests: forgets every recorded fallback. */
export function resetModelFallbacksForTests(): void {
  fallbacks.clear();
  fallbackListener = undefined;
}

function browserOffline(): boolean {
  return typeof navigator !== 'undefined' && navigator.onLine === false;
}

function statusCode(status: number): string {
  if (status === 401 || status === 403) return 'INVALID_KEY';
  if (status === 404) return 'MODEL_NOT_FOUND';
  if (status === 429) return 'RATE_LIMIT';
  if (status >= 500) return 'PROVIDER_DOWN';
  return 'PROVIDER_ERROR';
}

async function directRequest(provider: ProviderId, method: string, path: string, body: unknown, keyOverride?: string): Promise<unknown> {
  const key = keyOverride?.trim() ? keyOverride.trim() : browserKeyFor(provider);
  if (!key) throw 'NO_KEY: No hay API key cargada para este proveedor';
  const headers: Record<string, string> = { 'content-type': 'application/json' };
  if (provider === 'gemini') headers['x-goog-api-key'] = key;
  else if (provider === 'openai') headers.Authorization = `Bearer ${key}`;
  else {
    headers['x-api-key'] = key;
    headers['anthropic-version'] = '2023-06-01';
    headers['anthropic-dangerous-direct-browser-access'] = 'true';
  }
  const reply = await fetch(PROVIDER_API_BASES[provider] + path, {
    method,
    headers,
    body: body === undefined || body === null ? undefined : JSON.stringify(body),
  });
  let json: unknown = {};
  try {
    json = JSON.parse(await reply.text());
  } catch {
    json = {};
  }
  if (!reply.ok) {
    const error = (json as { error?: { message?: unknown } } | null)?.error;
    const message = typeof error?.message === 'string' ? error.message : reply.statusText;
    throw `${statusCode(reply.status)}: ${message}`;
  }
  return json;
}

// The waits the backend tells, routed to the request that asked for them;
// one page-long listener, started with the first such request.
const retryListeners = new Map<string, RetryListener>();
let retryRouting: Promise<unknown> | undefined;
let nextRequestId = 0;

function routeRetries(): void {
  retryRouting ??= listenProviderRetries((notice: ProviderRetryNotice) => {
    retryListeners.get(notice.requestId)?.({ retry: notice.retry, delayMs: notice.delayMs, status: notice.status });
  }).catch(() => {
    retryRouting = undefined;
  });
}

/** One provider request; answers the reply JSON or throws a ProviderError. */
export async function sendProviderRequest(
  provider: ProviderId,
  method: string,
  path: string,
  body?: unknown,
  keyOverride?: string,
  onRetry?: RetryListener,
): Promise<unknown> {
  if (browserOffline()) throw new ProviderError('OFFLINE', 'Sin conexión a internet');
  let requestId: string | undefined;
  try {
    if (isDesktop) {
      if (onRetry) {
        routeRetries();
        requestId = `r${++nextRequestId}`;
        retryListeners.set(requestId, onRetry);
      }
      return await providerRequestCommand({
        provider,
        method,
        path,
        body: body ?? null,
        keyOverride: keyOverride ?? null,
        ...(requestId ? { requestId } : {}),
      });
    }
    return await directRequest(provider, method, path, body, keyOverride);
  } catch (err) {
    throw toProviderError(err);
  } finally {
    if (requestId) retryListeners.delete(requestId);
  }
}

/** The usable models of a provider, from one listing request. */
export async function listProviderModels(provider: ProviderId, keyOverride?: string): Promise<string[]> {
  return modelsFromListing(provider, await sendProviderRequest(provider, 'GET', modelListPath(provider), undefined, keyOverride));
}

async function sendOnce(provider: ProviderId, model: string, parts: MessagePart[], options: CallModelOptions): Promise<ModelReply> {
  checkPdfSizes(parts);
  const request = buildRequest(provider, model, parts);
  if (options.stopped?.()) throw new CallStoppedError();
  const started = Date.now();
  let reply: unknown;
  try {
    reply = await sendProviderRequest(provider, request.method, request.path, request.body, undefined, options.onRetry);
  } catch (err) {
    if (
      err instanceof ProviderError &&
      err.code === 'OFFLINE' &&
      !browserOffline() &&
      Date.now() - started >= TIMEOUT_AFTER_MS
    ) {
      throw new ProviderTimeoutError();
    }
    throw err;
  }
  const parsed = parseReply(provider, reply);
  options.onUsage?.(parsed.usage, { model, version: parsed.version });
  checkReply(parsed);
  return { text: parsed.text, usage: parsed.usage, model, version: parsed.version };
}

/**
 * Sends one message to a model. A model that no longer exists is replaced
 * once per page life by the best listed one, and the listener is told.
 */
export async function callModel(
  provider: ProviderId,
  model: string,
  parts: MessagePart[],
  options: CallModelOptions = {},
): Promise<ModelReply> {
  const key = `${provider}:${model}`;
  const effective = fallbacks.get(key) ?? model;
  try {
    return await sendOnce(provider, effective, parts, options);
  } catch (first) {
    if (!(first instanceof ProviderError) || first.code !== 'MODEL_NOT_FOUND' || fallbacks.has(key)) throw first;
    if (options.stopped?.()) throw new CallStoppedError();
    const replacement = pickModel(provider, await listProviderModels(provider));
    if (!replacement || replacement === effective) throw first;
    if (!fallbacks.has(key)) {
      fallbacks.set(key, replacement);
      fallbackListener?.(provider, model, replacement);
    }
    return sendOnce(provider, replacement, parts, options);
  }
}
