import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CommandFetchReply, CommandFetchRequest } from './commandFetch.worker';

type Answer = (request: CommandFetchRequest) => Omit<CommandFetchReply, 'id'> | null;

/** A stand-in for the call worker: answers each request as `answer` says, or never (null). */
function stubWorker(answer: Answer): { requests: CommandFetchRequest[]; terminated: () => number } {
  const requests: CommandFetchRequest[] = [];
  let terminated = 0;
  class FakeWorker {
    onmessage: ((event: MessageEvent<CommandFetchReply>) => void) | null = null;
    onerror: ((event: Event) => void) | null = null;
    postMessage(request: CommandFetchRequest) {
      requests.push(request);
      const reply = answer(request);
      if (reply) queueMicrotask(() => this.onmessage?.({ data: { id: request.id, ...reply } } as MessageEvent<CommandFetchReply>));
    }
    terminate() {
      terminated += 1;
    }
  }
  vi.stubGlobal('Worker', FakeWorker);
  return { requests, terminated: () => terminated };
}

/** A fresh bridge (its worker is started once a module) whose page-side calls answer `pageBytes`. */
async function freshBridge(pageBytes: number[]) {
  vi.resetModules();
  const bridge = await import('./bridge');
  const pageCalls: string[] = [];
  bridge.setTransportForTests(async (input) => {
    pageCalls.push(String(input));
    return new Response(new Uint8Array(pageBytes), { headers: { 'content-type': 'application/octet-stream' } });
  });
  return { bridge, pageCalls };
}

async function bytesOf(blob: Blob): Promise<number[]> {
  return [...new Uint8Array(await blob.arrayBuffer())];
}

describe('byte answers made in a worker', () => {
  beforeEach(() => {
    Object.defineProperty(window, '__QUORVEL_INTERNALS__', {
      value: { platform: 'linux', ipc: 'quorvel://localhost/ipc/', emit: vi.fn() },
      configurable: true,
    });
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    delete (window as { __QUORVEL_INTERNALS__?: unknown }).__QUORVEL_INTERNALS__;
  });

  it('hands the worker the call the page would make and resolves with its blob', async () => {
    const worker = stubWorker(() => ({ blob: new Blob([new Uint8Array([7, 8])], { type: 'image/png' }) }));
    const { bridge, pageCalls } = await freshBridge([1]);
    const blob = await bridge.invokeForBlob('read_thumbnail', { root: '/r', project: 'p', image: 'i', side: 2048 }, 'image/png');
    expect(await bytesOf(blob)).toEqual([7, 8]);
    expect(pageCalls).toEqual([]);
    expect(worker.requests[0]).toMatchObject({
      url: 'quorvel://localhost/ipc/read_thumbnail',
      init: { method: 'POST', body: '{"root":"/r","project":"p","image":"i","side":2048}' },
      blobType: 'image/png',
    });
  });

  it('rejects with the command failure text the worker got, without calling again', async () => {
    stubWorker(() => ({ error: 'No se encontró la imagen' }));
    const { bridge, pageCalls } = await freshBridge([1]);
    await expect(bridge.invokeForBlob('read_thumbnail', { side: 2048 }, 'image/png')).rejects.toBe('No se encontró la imagen');
    expect(pageCalls).toEqual([]);
  });

  it('falls back to the page for this call and every later one once the worker cannot reach the shell', async () => {
    const worker = stubWorker(() => ({ unreachable: 'Load failed' }));
    const { bridge, pageCalls } = await freshBridge([4, 5]);
    for (let i = 0; i < 2; i++) {
      const blob = await bridge.invokeForBlob('read_thumbnail', { side: 2048 }, 'image/png');
      expect(await bytesOf(blob)).toEqual([4, 5]);
      expect(blob.type).toBe('image/png');
    }
    expect(worker.requests).toHaveLength(1);
    expect(worker.terminated()).toBe(1);
    expect(pageCalls).toHaveLength(2);
  });

  it('makes the call on the page where there are no workers', async () => {
    vi.stubGlobal('Worker', undefined);
    const { bridge, pageCalls } = await freshBridge([9]);
    const blob = await bridge.invokeForBlob('read_thumbnail', { side: 2048 }, 'image/png');
    expect(await bytesOf(blob)).toEqual([9]);
    expect(pageCalls).toEqual(['quorvel://localhost/ipc/read_thumbnail']);
  });
});
