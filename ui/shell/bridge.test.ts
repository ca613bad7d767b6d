import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { commandRequest, invoke, listen, setTransportForTests, shellPresent } from './bridge';

type Captured = { url: string; init: RequestInit };

function install(response: Response): Captured[] {
  const calls: Captured[] = [];
  setTransportForTests(async (input, init) => {
    calls.push({ url: String(input), init: init ?? {} });
    return response;
  });
  return calls;
}

describe('bridge', () => {
  beforeEach(() => {
    Object.defineProperty(window, '__QUORVEL_INTERNALS__', {
      value: { platform: 'linux', ipc: 'quorvel://localhost/ipc/', emit: vi.fn() },
      configurable: true,
    });
  });
  afterEach(() => {
    delete (window as { __QUORVEL_INTERNALS__?: unknown }).__QUORVEL_INTERNALS__;
  });

  it('is present only with the shell internals', () => {
    expect(shellPresent()).toBe(true);
    delete (window as { __QUORVEL_INTERNALS__?: unknown }).__QUORVEL_INTERNALS__;
    expect(shellPresent()).toBe(false);
  });

  it('describes a call for a worker as the page would send it, and nothing outside the shell', async () => {
    const calls = install(new Response('{}', { headers: { 'content-type': 'application/json' } }));
    await invoke('read_image', { root: '/r', project: 'p_1', image: 'img_1' });
    const request = commandRequest('read_image', { root: '/r', project: 'p_1', image: 'img_1' });
    expect(request).toEqual({ url: calls[0].url, init: { method: 'POST', headers: calls[0].init.headers, body: calls[0].init.body } });
    delete (window as { __QUORVEL_INTERNALS__?: unknown }).__QUORVEL_INTERNALS__;
    expect(commandRequest('read_image', {})).toBeUndefined();
  });

  it('sends JSON arguments and resolves with the JSON answer', async () => {
    const calls = install(new Response('{"id":"p_1"}', { headers: { 'content-type': 'application/json' } }));
    await expect(invoke('read_project', { root: '/r', id: 'p_1' })).resolves.toEqual({ id: 'p_1' });
    expect(calls[0].url).toBe('quorvel://localhost/ipc/read_project');
    expect(calls[0].init.method).toBe('POST');
    expect(calls[0].init.body).toBe('{"root":"/r","id":"p_1"}');
    expect((calls[0].init.headers as Record<string, string>)['content-type']).toBe('application/json');
  });

  it('sends bytes with x- headers and resolves byte answers as an ArrayBuffer', async () => {
    const calls = install(
      new Response(new Uint8Array([137, 80, 78, 71]), { headers: { 'content-type': 'application/octet-stream' } }),
    );
    const bytes = new Uint8Array([1, 2, 3]);
    const answer = await invoke<ArrayBuffer>('decode_raw', bytes, { headers: { 'x-name': 'a%20b.dng' } });
    expect(new Uint8Array(answer)).toEqual(new Uint8Array([137, 80, 78, 71]));
    const headers = calls[0].init.headers as Record<string, string>;
    expect(headers['content-type']).toBe('application/octet-stream');
    expect(headers['x-name']).toBe('a%20b.dng');
    expect(calls[0].init.body).toBe(bytes);
  });

  it('resolves a byte answer as a Blob of the asked type', async () => {
    install(new Response(new Uint8Array([137, 80, 78, 71]), { headers: { 'content-type': 'application/octet-stream' } }));
    const answer = await invoke<Blob>('read_image', { root: '/r', project: 'p', image: 'i' }, { blobType: 'image/png' });
    expect(answer.type).toBe('image/png');
    expect(new Uint8Array(await answer.arrayBuffer())).toEqual(new Uint8Array([137, 80, 78, 71]));
  });

  it('rejects with the failure text unchanged', async () => {
    install(new Response('RATE_LIMIT: Demasiadas solicitudes', { status: 500 }));
    await expect(invoke('provider_request', {})).rejects.toBe('RATE_LIMIT: Demasiadas solicitudes');
  });

  it('rejects without the shell', async () => {
    delete (window as { __QUORVEL_INTERNALS__?: unknown }).__QUORVEL_INTERNALS__;
    await expect(invoke('list_projects', { root: '/' })).rejects.toThrow('La app de escritorio no está disponible');
  });

  it('delivers backend events to listeners until they stop listening', async () => {
    const seen: unknown[] = [];
    const stop = await listen<null>('app-close-requested', (p) => seen.push(p));
    const fire = (event: string) =>
      window.dispatchEvent(new CustomEvent('quorvel:event', { detail: { event, payload: null } }));
    fire('app-close-requested');
    fire('other');
    stop();
    fire('app-close-requested');
    expect(seen).toEqual([null]);
  });
});
