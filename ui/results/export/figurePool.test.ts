// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { FigureReply, FigureRequest } from './figure.worker';
import { FigureCancelled, FigurePool, FigureWorkerError, type FigureWorkerLike } from './figurePool';

/** A worker that keeps what it was asked and answers when the test says. */
class FakeWorker implements FigureWorkerLike {
  onmessage: ((event: MessageEvent<FigureReply>) => void) | null = null;
  onerror: ((event: ErrorEvent | Event) => void) | null = null;
  asked: FigureRequest[] = [];
  terminated = false;
  postMessage(message: FigureRequest): void {
    this.asked.push(message);
  }
  terminate(): void {
    this.terminated = true;
  }
  answer(reply: Omit<FigureReply, 'job'> & { png?: ArrayBuffer; error?: string }): void {
    const job = this.asked[this.asked.length - 1].job;
    this.onmessage?.({ data: { job, ...reply } as FigureReply } as MessageEvent<FigureReply>);
  }
  crash(message?: string): void {
    this.onerror?.({ message } as unknown as ErrorEvent);
  }
}

function rig(size: number) {
  const workers: FakeWorker[] = [];
  const pool = new FigurePool(() => {
    const worker = new FakeWorker();
    workers.push(worker);
    return worker;
  }, size);
  const work = (name: string) => ({ picture: new Blob([name]), outlines: [], legend: null });
  return { pool, workers, work };
}

const pngOf = (...bytes: number[]) => new Uint8Array(bytes).buffer;
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('figure worker pool', () => {
  it('runs at most its size at once, hands waiting jobs to freed workers in order and answers each its own PNG', async () => {
    const { pool, workers, work } = rig(2);
    const a = pool.encode(work('a'));
    const b = pool.encode(work('b'));
    const c = pool.encode(work('c'));
    expect(workers).toHaveLength(2);
    expect(await workers[0].asked[0].picture.text()).toBe('a');
    expect(await workers[1].asked[0].picture.text()).toBe('b');
    // The second worker ends first and takes the waiting job.
    workers[1].answer({ png: pngOf(2) });
    expect(await b).toEqual(new Uint8Array([2]));
    expect(await workers[1].asked[1].picture.text()).toBe('c');
    workers[0].answer({ png: pngOf(1) });
    workers[1].answer({ png: pngOf(3) });
    expect([...(await a), ...(await c)]).toEqual([1, 3]);
    expect(pool.workersStarted).toBe(2);
    pool.close();
    expect(workers.every((w) => w.terminated)).toBe(true);
  });

  it('fails a job whose worker answers an error or breaks, and goes on with a new worker', async () => {
    const { pool, workers, work } = rig(1);
    const a = pool.encode(work('a'));
    workers[0].answer({ error: 'The object is in an invalid state.' });
    await expect(a).rejects.toThrow(FigureWorkerError);
    await expect(a).rejects.toThrow('The object is in an invalid state.');
    const b = pool.encode(work('b'));
    const c = pool.encode(work('c'));
    workers[0].crash();
    await expect(b).rejects.toThrow('el proceso de la figura se detuvo');
    expect(workers[0].terminated).toBe(true);
    // The waiting job went to a new worker.
    expect(workers).toHaveLength(2);
    expect(await workers[1].asked[0].picture.text()).toBe('c');
    workers[1].answer({ png: pngOf(9) });
    expect(await c).toEqual(new Uint8Array([9]));
    pool.close();
  });

  it('calls off a waiting job before it is sent, and a running one by ending its worker', async () => {
    const { pool, workers, work } = rig(1);
    const running = new AbortController();
    const waiting = new AbortController();
    const a = pool.encode(work('a'), running.signal);
    const b = pool.encode(work('b'), waiting.signal);
    const c = pool.encode(work('c'));
    waiting.abort();
    await expect(b).rejects.toThrow(FigureCancelled);
    running.abort();
    await expect(a).rejects.toThrow(FigureCancelled);
    expect(workers[0].terminated).toBe(true);
    // 'b' never reached a worker; 'c' runs on a new one.
    expect(workers.flatMap((w) => w.asked.map((r) => r.job))).toHaveLength(2);
    expect(await workers[1].asked[0].picture.text()).toBe('c');
    // A late answer of the ended worker changes nothing.
    workers[0].answer({ png: pngOf(1) });
    await settle();
    workers[1].answer({ png: pngOf(3) });
    expect(await c).toEqual(new Uint8Array([3]));
    // Already called off: nothing is started.
    await expect(pool.encode(work('d'), running.signal)).rejects.toThrow(FigureCancelled);
    expect(workers).toHaveLength(2);
    pool.close();
    await expect(pool.encode(work('e'))).rejects.toThrow(FigureCancelled);
  });
});
