import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createRequestImageHandler, UNREADABLE_PICTURE_TEXT, type RequestImageMessage, type RequestImageReply } from './requestImageCore';
import { IDLE_FORGET_MS, RequestImagePool, type RequestImageWorkerLike } from './requestImagePool';
import { addFakeImage, createFakeCanvas, encodedInfo, fakeImages, resetFakes } from './testImages';
import type { DrawingCanvas } from './requestImageCore';

beforeEach(() => resetFakes());
afterEach(() => vi.useRealTimers());

/** Workers run in place; each notes the pictures it decoded, and can be broken by the test. */
function workers() {
  const made: { decoded: string[]; worker: RequestImageWorkerLike; fail(message: string): void }[] = [];
  const pool = new RequestImagePool(() => {
    const decoded: string[] = [];
    const handler = createRequestImageHandler({
      async decode(source) {
        const image = fakeImages.get(String(source).slice(5));
        if (!image) throw new Error('sin imagen');
        decoded.push(image.key);
        return { width: image.naturalWidth, height: image.naturalHeight, key: image.key } as never;
      },
      canvas: (w, h) => createFakeCanvas(w, h) as unknown as DrawingCanvas,
      keep: 2,
    });
    let broken = false;
    const worker: RequestImageWorkerLike = {
      onmessage: null,
      onerror: null,
      postMessage(message: RequestImageMessage) {
        if (broken) return;
        if ('forget' in message) handler.forget();
        else void handler.handle(message).then((reply: RequestImageReply) => !broken && worker.onmessage?.({ data: reply } as MessageEvent));
      },
      terminate() {
        broken = true;
      },
    };
    made.push({ decoded, worker, fail: (message) => worker.onerror?.({ message } as ErrorEvent) });
    return worker;
  }, 2);
  return { pool, made };
}

const tile = (x: number) => ({ kind: 'tile' as const, tile: { x, y: 0, w: 100, h: 100 }, longest: 1536 });

describe('request-image pool', () => {
  it('keeps every job of a picture on one worker, so each picture is decoded once', async () => {
    addFakeImage('p', 'a', 400, 100);
    addFakeImage('p', 'b', 400, 100);
    const { pool, made } = workers();
    const jobs = [0, 100, 200, 300].flatMap((x) => [pool.encode('blob:p/a', 'blob:p/a', tile(x), null), pool.encode('blob:p/b', 'blob:p/b', tile(x), null)]);
    const sent = await Promise.all(jobs);
    expect(sent.map((b) => encodedInfo(b))).toEqual(Array(8).fill({ w: 100, h: 100, q: 0.92 }));
    expect(made.map((m) => m.decoded)).toEqual([['p/a'], ['p/b']]);
    // Told to forget, a worker decodes the picture again the next time.
    pool.forget();
    await pool.encode('blob:p/a', 'blob:p/a', tile(0), null);
    expect(made.flatMap((m) => m.decoded).filter((k) => k === 'p/a')).toHaveLength(2);
  });

  it('drops the decoded pictures once no job has come for a while', async () => {
    vi.useFakeTimers();
    addFakeImage('p', 'a', 100, 100);
    const { pool, made } = workers();
    await pool.encode('blob:p/a', 'blob:p/a', tile(0), null);
    vi.advanceTimersByTime(IDLE_FORGET_MS - 1);
    await pool.encode('blob:p/a', 'blob:p/a', tile(0), null);
    vi.advanceTimersByTime(IDLE_FORGET_MS - 1);
    await pool.encode('blob:p/a', 'blob:p/a', tile(0), null);
    expect(made[0].decoded).toEqual(['p/a']);
    vi.advanceTimersByTime(IDLE_FORGET_MS);
    await pool.encode('blob:p/a', 'blob:p/a', tile(0), null);
    expect(made[0].decoded).toEqual(['p/a', 'p/a']);
  });

  it('answers a picture that cannot be read with a clear text, and tries again on the next job', async () => {
    const { pool, made } = workers();
    await expect(pool.encode('blob:p/x', 'blob:p/x', tile(0), null)).rejects.toThrow(UNREADABLE_PICTURE_TEXT);
    addFakeImage('p', 'x', 100, 100);
    await expect(pool.encode('blob:p/x', 'blob:p/x', tile(0), null)).resolves.toMatch(/^\/9j\//);
    expect(made[0].decoded).toEqual(['p/x']);
  });

  it('fails the jobs of a broken worker with its reason and sends later jobs to a new one', async () => {
    addFakeImage('p', 'a', 100, 100);
    const { pool, made } = workers();
    const waiting = pool.encode('blob:p/a', 'blob:p/a', tile(0), null);
    made[0].fail('sin memoria');
    await expect(waiting).rejects.toThrow('sin memoria');
    await expect(pool.encode('blob:p/a', 'blob:p/a', tile(0), null)).resolves.toMatch(/^\/9j\//);
    expect(pool.workersStarted).toBe(2);
    expect(made[1].decoded).toEqual(['p/a']);
  });

  it('keeps at most two decoded pictures in a worker, the least recently used going first', async () => {
    for (const id of ['a', 'b', 'c']) addFakeImage('p', id, 100, 100);
    const decoded: string[] = [];
    const handler = createRequestImageHandler({
      async decode(source) {
        decoded.push(String(source));
        return { width: 100, height: 100 };
      },
      canvas: (w, h) => createFakeCanvas(w, h) as unknown as DrawingCanvas,
      keep: 2,
    });
    for (const key of ['a', 'b', 'a', 'c', 'a', 'b']) await handler.handle({ job: 1, key, source: key, spec: tile(0), display: null });
    expect(decoded).toEqual(['a', 'b', 'c', 'b']);
    expect(handler.kept()).toEqual(['a', 'b']);
  });
});
