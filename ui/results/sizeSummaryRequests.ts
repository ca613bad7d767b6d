// Asks for an analysis's size and density summary: measured once per
// analysis data (its image list), labels and project calibration, in the
// sizes worker for a large analysis (where one can start) and in the page
// otherwise. The results tab asks as soon as it opens, so the summary is
// usually there by the time its section comes on screen.

import type { AnalysisImage, Label } from '../project/types';
import { packSizeInput, SizePacker, sizeSummaryOf, type PackedSizeInput, type SizeSummary } from './sizeSummary';
import type { SizeReply, SizeRequest } from './sizeSummary.worker';

interface Entry {
  key: string;
  summary: SizeSummary | null;
  promise: Promise<SizeSummary>;
}

const cache = new WeakMap<readonly AnalysisImage[], Entry>();
let worker: Worker | null = null;
let jobs = 0;
const waiting = new Map<number, { resolve: (s: SizeSummary) => void; reject: (e: Error) => void }>();

function sizesWorker(): Worker | null {
  if (worker) return worker;
  if (typeof Worker === 'undefined') return null;
  try {
    worker = new Worker(new URL('./sizeSummary.worker.ts', import.meta.url), { type: 'module', name: 'tamaños' });
  } catch {
    return null;
  }
  worker.onmessage = ({ data }: MessageEvent<SizeReply>) => {
    const job = waiting.get(data.job);
    waiting.delete(data.job);
    if (!job) return;
    if ('summary' in data) job.resolve(data.summary);
    else job.reject(new Error(data.error));
  };
  worker.onerror = () => {
    // A worker that cannot run leaves the measuring to the page.
    worker = null;
    for (const [, job] of waiting) job.reject(new Error('sin worker'));
    waiting.clear();
  };
  return worker;
}

/** Below this many cells the sizes are measured in the page at once: quicker than a trip to the worker. */
export const WORKER_FROM_CELLS = 20_000;

/** Milliseconds of packing per task: the page answers in between. */
const PACK_SLICE_MS = 8;

/** Packs the images a slice per task. */
function packInSlices(
  images: readonly AnalysisImage[],
  labels: readonly Pick<Label, 'id' | 'name' | 'color'>[],
  projectUm: number | undefined,
): Promise<{ input: PackedSizeInput; transfer: ArrayBuffer[] }> {
  const packer = new SizePacker(images, labels, projectUm);
  return new Promise((resolve, reject) => {
    const slice = () => {
      try {
        const until = performance.now() + PACK_SLICE_MS;
        while (!packer.complete && performance.now() < until) packer.next();
        if (!packer.complete) setTimeout(slice, 0);
        else resolve(packer.finish());
      } catch (e) {
        reject(e instanceof Error ? e : new Error(String(e)));
      }
    };
    slice();
  });
}

function keyOf(labels: readonly Pick<Label, 'id' | 'name' | 'color'>[], projectUm: number | undefined): string {
  return JSON.stringify([projectUm ?? null, labels.map((l) => [l.id, l.name, l.color])]);
}

function measureHere(images: readonly AnalysisImage[], labels: readonly Pick<Label, 'id' | 'name' | 'color'>[], projectUm: number | undefined) {
  return sizeSummaryOf(packSizeInput(images, labels, projectUm).input);
}

/**
 * The summary when it is known already (measured here when no worker can
 * run), else null; either way the measuring is under way afterwards and
 * `summaryPromise` answers it.
 */
export function requestSizeSummary(
  images: readonly AnalysisImage[],
  labels: readonly Pick<Label, 'id' | 'name' | 'color'>[],
  projectUm: number | undefined,
): Entry {
  const key = keyOf(labels, projectUm);
  const known = cache.get(images);
  if (known && known.key === key) return known;
  let entry: Entry;
  let cells = 0;
  for (const image of images) cells += image.detections.length;
  if (cells < WORKER_FROM_CELLS || !sizesWorker()) {
    const summary = measureHere(images, labels, projectUm);
    entry = { key, summary, promise: Promise.resolve(summary) };
  } else {
    const job = ++jobs;
    const promise = packInSlices(images, labels, projectUm)
      .then(
        ({ input, transfer }) =>
          new Promise<SizeSummary>((resolve, reject) => {
            const current = sizesWorker();
            if (!current) return reject(new Error('sin worker'));
            waiting.set(job, { resolve, reject });
            current.postMessage({ job, input } satisfies SizeRequest, transfer);
          }),
      )
      .catch(() => measureHere(images, labels, projectUm));
    entry = { key, summary: null, promise };
    void promise.then((summary) => {
      entry.summary = summary;
    });
  }
  cache.set(images, entry);
  return entry;
}
