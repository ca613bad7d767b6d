import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const invoke = vi.hoisted(() => vi.fn());
const listen = vi.hoisted(() => vi.fn());
vi.mock('../shell/bridge', () => ({
  shellPresent: () => true,
  invoke,
  listen,
  dialog: { open: vi.fn(), save: vi.fn() },
}));

import { callModel, resetModelFallbacksForTests, sendProviderRequest, setModelFallbackListener } from './client';
import { CallStoppedError, ProviderError, ProviderTimeoutError, TruncatedReplyError } from './errors';

const okReply = (model: string) => ({ model, choices: [{ message: { content: '{}' }, finish_reason: 'stop' }], usage: { prompt_tokens: 1, completion_tokens: 2 } });

beforeEach(() => {
  invoke.mockReset();
  resetModelFallbacksForTests();
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('sendProviderRequest on the desktop', () => {
  it('goes through provider_request with null for missing body and key', async () => {
    invoke.mockResolvedValue({ ok: 1 });
    await expect(sendProviderRequest('gemini', 'GET', '/v1beta/models?pageSize=200')).resolves.toEqual({ ok: 1 });
    expect(invoke).toHaveBeenCalledWith('provider_request', {
      provider: 'gemini', method: 'GET', path: '/v1beta/models?pageSize=200', body: null, keyOverride: null,
    });
  });

  it('refuses at once while the browser is offline', async () => {
    vi.stubGlobal('navigator', { onLine: false });
    await expect(sendProviderRequest('gemini', 'GET', '/x')).rejects.toMatchObject({ code: 'OFFLINE', message: 'Sin conexión a internet' });
    expect(invoke).not.toHaveBeenCalled();
  });

  it('routes the waits before retries to the call that asked for them, and to no other', async () => {
    const handlers: ((p: unknown) => void)[] = [];
    listen.mockImplementation((event: string, handler: (p: unknown) => void) => {
      if (event === 'provider-retry') handlers.push(handler);
      return Promise.resolve(() => {});
    });
    const pending: ((v: unknown) => void)[] = [];
    invoke.mockImplementation(() => new Promise((resolve) => pending.push(resolve)));
    const waitsA: unknown[] = [];
    const waitsB: unknown[] = [];
    const a = sendProviderRequest('gemini', 'POST', '/a', {}, undefined, (w) => waitsA.push(w));
    const b = sendProviderRequest('gemini', 'POST', '/b', {}, undefined, (w) => waitsB.push(w));
    await vi.waitFor(() => expect(pending).toHaveLength(2));
    const idOf = (n: number) => (invoke.mock.calls[n][1] as { requestId?: string }).requestId;
    expect(idOf(0)).toBeTruthy();
    expect(idOf(1)).not.toBe(idOf(0));
    expect(handlers).toHaveLength(1);
    handlers[0]({ requestId: idOf(1), retry: 1, delayMs: 16000, status: 429 });
    handlers[0]({ requestId: 'someone-else', retry: 1, delayMs: 2000, status: 503 });
    expect(waitsA).toEqual([]);
    expect(waitsB).toEqual([{ retry: 1, delayMs: 16000, status: 429 }]);
    pending[1]({ ok: 2 });
    await expect(b).resolves.toEqual({ ok: 2 });
    // A finished call hears nothing more.
    handlers[0]({ requestId: idOf(1), retry: 2, delayMs: 4000, status: 429 });
    expect(waitsB).toHaveLength(1);
    pending[0]({ ok: 1 });
    await a;
    // A call that wants no waits sends no id.
    invoke.mockResolvedValue({ ok: 3 });
    await sendProviderRequest('gemini', 'GET', '/c');
    expect(invoke.mock.calls[2][1]).not.toHaveProperty('requestId');
  });

  it('turns backend texts into coded errors', async () => {
    invoke.mockRejectedValue('INVALID_KEY: API key not valid');
    await expect(sendProviderRequest('openai', 'GET', '/v1/models')).rejects.toMatchObject({ code: 'INVALID_KEY', message: 'API key not valid' });
  });
});

describe('callModel', () => {
  it('falls back once to the best listed model and then goes there directly', async () => {
    const listener = vi.fn();
    setModelFallbackListener(listener);
    invoke.mockImplementation(async (_name: string, args: { path: string; body: { model?: string } | null }) => {
      if (args.path === '/v1/models') return { data: [{ id: 'gpt-5.1' }, { id: 'gpt-5.1-mini' }, { id: 'gpt-4o' }] };
      if (args.body?.model === 'gpt-5') throw 'MODEL_NOT_FOUND: no existe';
      return okReply(args.body!.model!);
    });
    const first = await callModel('openai', 'gpt-5', [{ kind: 'text', text: 'x' }]);
    expect(first.model).toBe('gpt-5.1');
    expect(listener).toHaveBeenCalledTimes(1);
    expect(listener).toHaveBeenCalledWith('openai', 'gpt-5', 'gpt-5.1');

    invoke.mockClear();
    const second = await callModel('openai', 'gpt-5', [{ kind: 'text', text: 'x' }]);
    expect(second).toEqual({ text: '{}', usage: { calls: 1, inputTokens: 1, outputTokens: 2 }, model: 'gpt-5.1', version: 'gpt-5.1' });
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(listener).toHaveBeenCalledTimes(1);
  });

  it('sends nothing once the caller has stopped, not even the fallback after a vanished model', async () => {
    await expect(callModel('openai', 'gpt-5', [{ kind: 'text', text: 'x' }], { stopped: () => true })).rejects.toBeInstanceOf(CallStoppedError);
    expect(invoke).not.toHaveBeenCalled();

    let stopped = false;
    invoke.mockImplementation(async () => {
      stopped = true; // closed while the first request was on its way
      throw 'MODEL_NOT_FOUND: no existe';
    });
    await expect(callModel('openai', 'gpt-5', [{ kind: 'text', text: 'x' }], { stopped: () => stopped })).rejects.toBeInstanceOf(CallStoppedError);
    expect(invoke).toHaveBeenCalledTimes(1);
  });

  it('rethrows when the listing offers nothing better', async () => {
    invoke.mockImplementation(async (_name: string, args: { path: string }) => {
      if (args.path === '/v1/models') return { data: [{ id: 'gpt-5' }] };
      throw 'MODEL_NOT_FOUND: no existe';
    });
    await expect(callModel('openai', 'gpt-5', [])).rejects.toMatchObject({ code: 'MODEL_NOT_FOUND', message: 'no existe' });
  });

  it('reports usage before refusing a truncated reply', async () => {
    invoke.mockResolvedValue({ candidates: [{ content: { parts: [{ text: '{' }] }, finishReason: 'MAX_TOKENS' }], usageMetadata: { promptTokenCount: 5, candidatesTokenCount: 9 } });
    const onUsage = vi.fn();
    await expect(callModel('gemini', 'g', [], { onUsage })).rejects.toBeInstanceOf(TruncatedReplyError);
    expect(onUsage).toHaveBeenCalledWith({ calls: 1, inputTokens: 5, outputTokens: 9 }, { model: 'g', version: undefined });
  });

  it.each([
    [169_000, 'OFFLINE'],
    [170_000, 'TIMEOUT_TEXT'],
  ])('an OFFLINE failure after %d ms while online → %s', async (elapsed, expected) => {
    vi.useFakeTimers({ toFake: ['Date'] });
    invoke.mockImplementation(async () => {
      vi.setSystemTime(Date.now() + elapsed);
      throw 'OFFLINE: No hay conexión con el proveedor (reset)';
    });
    const failure = await callModel('anthropic', 'c', []).catch((e: unknown) => e);
    if (expected === 'OFFLINE') {
      expect(failure).toMatchObject({ code: 'OFFLINE' });
      expect(failure).not.toBeInstanceOf(ProviderTimeoutError);
    } else {
      expect(failure).toBeInstanceOf(ProviderTimeoutError);
    }
  });

  it('keeps a backend TIMEOUT as it is', async () => {
    invoke.mockRejectedValue('TIMEOUT: El proveedor tardó más de 180 s en responder');
    const failure = await callModel('gemini', 'g', []).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(ProviderError);
    expect(failure).toMatchObject({ code: 'TIMEOUT' });
  });
});
