// A small pool of figure workers. Each worker draws and encodes one figure
// at a time; jobs wait in order for a free worker. A job called off while it
// runs ends its worker (the encoding cannot be stopped otherwise), and a new
// one is started when next needed.

import type { FigureReply, FigureRequest } from './figure.worker';

/** What the pool needs of a worker; replaceable in tests. */
export interface FigureWorkerLike {
  onmessage: ((event: MessageEvent<FigureReply>) => void) | null;
  onerror: ((event: ErrorEvent | Event) => void) | null;
  postMessage(message: FigureRequest, transfer: Transferable[]): void;
  terminate(): void;
}

/** A job's work: what the worker gets, less the job number. */
export type FigureWork = Omit<FigureRequest, 'job'>;

/** Failure of a job; `message` is the worker's reason. */
export class FigureWorkerError extends Error {}

/** Failure of a job that was called off. */
export class FigureCancelled extends Error {
  constructor() {
    super('Exportación cancelada');
  }
}

interface Job {
  id: number;
  work: FigureWork;
  resolve: (png: Uint8Array) => void;
  reject: (error: Error) => void;
  worker?: FigureWorkerLike;
  signal?: AbortSignal;
  onAbort?: () => void;
}

const WORKER_FAILED = 'el proceso de la figura se detuvo';

export class FigurePool {
  private readonly idle: FigureWorkerLike[] = [];
  private readonly waiting: Job[] = [];
  private readonly running = new Map<FigureWorkerLike, Job>();
  private started = 0;
  private nextId = 1;
  private closed = false;

  constructor(
    private readonly make: () => FigureWorkerLike,
    readonly size: number,
  ) {}

  /** The PNG of one figure; rejects with FigureCancelled once `signal` aborts. */
  encode(work: FigureWork, signal?: AbortSignal): Promise<Uint8Array> {
    return new Promise<Uint8Array>((resolve, reject) => {
      if (this.closed || signal?.aborted) {
        work.legend?.close();
        reject(new FigureCancelled());
        return;
      }
      const job: Job = { id: this.nextId++, work, resolve, reject, signal };
      if (signal) {
        job.onAbort = () => this.cancel(job);
        signal.addEventListener('abort', job.onAbort, { once: true });
      }
      this.waiting.push(job);
      this.pump();
    });
  }

  /** Ends every worker; jobs not finished are called off. */
  close(): void {
    this.closed = true;
    for (const job of [...this.waiting, ...this.running.values()]) this.cancel(job);
    for (const worker of this.idle) worker.terminate();
    this.idle.length = 0;
  }

  /** Workers alive now (idle or busy). */
  get workers(): number {
    return this.idle.length + this.running.size;
  }

  private pump(): void {
    while (this.waiting.length > 0) {
      let worker = this.idle.pop();
      if (!worker) {
        if (this.workers >= this.size) return;
        worker = this.spawn();
      }
      const job = this.waiting.shift() as Job;
      job.worker = worker;
      this.running.set(worker, job);
      const { picture, outlines, legend } = job.work;
      worker.postMessage({ job: job.id, picture, outlines, legend }, legend ? [legend] : []);
    }
  }

  private spawn(): FigureWorkerLike {
    const worker = this.make();
    this.started += 1;
    worker.onmessage = (event) => {
      const job = this.running.get(worker);
      if (!job || job.id !== event.data.job) return;
      this.running.delete(worker);
      this.idle.push(worker);
      const reply = event.data;
      if ('png' in reply) this.settle(job, () => job.resolve(new Uint8Array(reply.png)));
      else this.settle(job, () => job.reject(new FigureWorkerError(reply.error)));
      this.pump();
    };
    worker.onerror = (event) => {
      // The worker is broken (its script failed or it ran out of memory): end it.
      const message = (event as Partial<ErrorEvent>).message || WORKER_FAILED;
      worker.terminate();
      const job = this.running.get(worker);
      this.running.delete(worker);
      const at = this.idle.indexOf(worker);
      if (at >= 0) this.idle.splice(at, 1);
      if (job) this.settle(job, () => job.reject(new FigureWorkerError(message)));
      this.pump();
    };
    return worker;
  }

  private cancel(job: Job): void {
    const at = this.waiting.indexOf(job);
    if (at >= 0) {
      this.waiting.splice(at, 1);
      job.work.legend?.close();
    } else if (job.worker && this.running.get(job.worker) === job) {
      this.running.delete(job.worker);
      job.worker.terminate();
    } else {
      return;
    }
    this.settle(job, () => job.reject(new FigureCancelled()));
    this.pump();
  }

  private settle(job: Job, end: () => void): void {
    if (job.onAbort) job.signal?.removeEventListener('abort', job.onAbort);
    end();
  }

  /** Workers made since the pool began. */
  get workersStarted(): number {
    return this.started;
  }
}
