// The request-image workers: a small pool that sends every job for one
// picture to the worker that already holds it decoded, so a picture is
// decoded once for all its tiles (and a training image once for all its
// crops); a picture new to the pool goes to the worker with the least work.

import type { DisplaySettings } from '../project/types';
import type { PictureSource, RequestImageMessage, RequestImageReply, RequestImageSpec } from './requestImageCore';

/** What the pool needs of a worker; replaceable in tests. */
export interface RequestImageWorkerLike {
  onmessage: ((event: MessageEvent<RequestImageReply>) => void) | null;
  onerror: ((event: ErrorEvent | Event) => void) | null;
  postMessage(message: RequestImageMessage): void;
  terminate(): void;
}

interface Pending {
  resolve: (base64: string) => void;
  reject: (error: Error) => void;
}

interface Slot {
  worker: RequestImageWorkerLike;
  pending: Map<number, Pending>;
}

/** Decoded pictures are dropped this long after the last job. */
export const IDLE_FORGET_MS = 10_000;

const WORKER_FAILED = 'El proceso que prepara las imágenes para la IA se detuvo.';

export class RequestImagePool {
  private readonly slots: Slot[] = [];
  /** Picture key → the worker that was last given it. */
  private readonly owners = new Map<string, Slot>();
  private nextJob = 1;
  private started = 0;
  private idleTimer: ReturnType<typeof setTimeout> | undefined;

  /** `idleMs`: how long the workers keep their decoded pictures once no job is left. */
  constructor(
    private readonly make: () => RequestImageWorkerLike,
    readonly size: number,
    private readonly idleMs: number = IDLE_FORGET_MS,
  ) {}

  /** The Base64 JPEG of one image of the picture `key`, read from `source`. */
  encode(key: string, source: PictureSource, spec: RequestImageSpec, display: DisplaySettings | null): Promise<string> {
    clearTimeout(this.idleTimer);
    const slot = this.slotFor(key);
    const job = this.nextJob++;
    return new Promise<string>((resolve, reject) => {
      slot.pending.set(job, { resolve, reject });
      slot.worker.postMessage({ job, key, source, spec, display });
    });
  }

  /** Lets every worker drop the pictures it keeps decoded. */
  forget(): void {
    clearTimeout(this.idleTimer);
    this.owners.clear();
    for (const slot of this.slots) slot.worker.postMessage({ forget: true });
  }

  /** Workers made since the pool began. */
  get workersStarted(): number {
    return this.started;
  }

  private slotFor(key: string): Slot {
    const owner = this.owners.get(key);
    if (owner && this.slots.includes(owner)) {
      // Most recently used last, so the map stays small.
      this.owners.delete(key);
      this.owners.set(key, owner);
      return owner;
    }
    let slot = this.slots.reduce<Slot | undefined>((best, s) => (!best || s.pending.size < best.pending.size ? s : best), undefined);
    if (!slot || (slot.pending.size > 0 && this.slots.length < this.size)) slot = this.spawn();
    this.owners.set(key, slot);
    for (const old of this.owners.keys()) {
      if (this.owners.size <= this.size * 4) break;
      this.owners.delete(old);
    }
    return slot;
  }

  private spawn(): Slot {
    const slot: Slot = { worker: this.make(), pending: new Map() };
    this.started += 1;
    this.slots.push(slot);
    slot.worker.onmessage = (event) => {
      const reply = event.data;
      const pending = slot.pending.get(reply.job);
      if (!pending) return;
      slot.pending.delete(reply.job);
      if ('base64' in reply) pending.resolve(reply.base64);
      else pending.reject(new Error(reply.error));
      this.whenIdle();
    };
    slot.worker.onerror = (event) => {
      // The worker is broken (its script failed or it ran out of memory):
      // its jobs fail, and the next jobs go to a new one.
      const message = (event as Partial<ErrorEvent>).message || WORKER_FAILED;
      slot.worker.terminate();
      this.slots.splice(this.slots.indexOf(slot), 1);
      for (const [key, owner] of [...this.owners]) if (owner === slot) this.owners.delete(key);
      const failed = [...slot.pending.values()];
      slot.pending.clear();
      for (const pending of failed) pending.reject(new Error(message));
      this.whenIdle();
    };
    return slot;
  }

  // A decoded picture is tens of megabytes: once nothing has been asked
  // for a while (a prompt test, the crops of a run), the workers drop them.
  private whenIdle(): void {
    if (this.slots.some((s) => s.pending.size > 0)) return;
    clearTimeout(this.idleTimer);
    this.idleTimer = setTimeout(() => this.forget(), this.idleMs);
  }
}

/** Workers of the pool: two, or three where the machine has cores to spare. */
export function requestImageWorkerCount(cores: number = globalThis.navigator?.hardwareConcurrency ?? 4): number {
  return cores >= 6 ? 3 : 2;
}

export function startRequestImageWorker(): RequestImageWorkerLike {
  return new Worker(new URL('./requestImage.worker.ts', import.meta.url), { type: 'module', name: 'imagenes-ia' }) as unknown as RequestImageWorkerLike;
}
