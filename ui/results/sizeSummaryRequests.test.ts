import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import type { AnalysisImage, Detection, Label } from '../project/types';
import { sizeSummaryOf, type PackedSizeInput } from './sizeSummary';
import { testImage } from './testHost';

/** A stand-in for the sizes worker: answers each job in a later task, as a worker thread would, or fails on demand. */
const posted: PackedSizeInput[] = [];
let failNext = false;
class FakeWorker {
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onerror: (() => void) | null = null;
  postMessage({ job, input }: { job: number; input: PackedSizeInput }) {
    posted.push(input);
    const fail = failNext;
    failNext = false;
    setTimeout(() => this.onmessage?.({ data: fail ? { job, error: 'falló' } : { job, summary: sizeSummaryOf(input) } }), 0);
  }
}

let requests: typeof import('./sizeSummaryRequests');
beforeAll(async () => {
  vi.stubGlobal('Worker', FakeWorker);
  requests = await import('./sizeSummaryRequests');
});
afterAll(() => {
  vi.unstubAllGlobals();
});

const labels: Label[] = [
  { id: 'l_viva', name: 'Viva', description: '', color: '#22c55e' },
  { id: 'l_muerta', name: 'Muerta', description: '', color: '#ef4444' },
];

function analysisImages(cells: number, images = 40): AnalysisImage[] {
  const per = Math.ceil(cells / images);
  return Array.from({ length: images }, (_, i) =>
    testImage(`img_${i}`, {
      pixelSizeUm: i % 5 === 4 ? undefined : 0.5,
      detections: Array.from(
        { length: per },
        (_, k): Detection => ({
          id: `d_${i}_${k}`,
          shape: k % 3 === 0 ? 'rect' : 'ellipse',
          x: 0,
          y: 0,
          w: 0.01 + (k % 17) / 1000,
          h: 0.01 + (k % 11) / 1000,
          labelId: k % 4 === 0 ? 'l_muerta' : 'l_viva',
          source: 'ai',
          deleted: k % 50 === 0 ? true : undefined,
        }),
      ),
    }),
  );
}

describe('size summary requests', () => {
  it('measures a small analysis in the page at once', () => {
    const images = analysisImages(500);
    const entry = requests.requestSizeSummary(images, labels, undefined);
    expect(entry.summary).not.toBeNull();
    expect(entry.summary!.calibrated).toBe(32);
    expect(posted).toHaveLength(0);
  });

  it('sends a large analysis to the worker, packed in slices, and keeps the answer for the same data', async () => {
    const images = analysisImages(requests.WORKER_FROM_CELLS + 400);
    const entry = requests.requestSizeSummary(images, labels, 0.3);
    expect(entry.summary).toBeNull();
    const summary = await entry.promise;
    expect(entry.summary).toBe(summary);
    expect(posted).toHaveLength(1);
    // Every image calibrated: its own calibration or the project's.
    expect(summary.calibrated).toBe(40);
    expect(summary.diameter.n).toBe(posted[0].w.length);
    expect(requests.requestSizeSummary(images, labels, 0.3)).toBe(entry);
    expect(requests.requestSizeSummary(images, [...labels], 0.3)).toBe(entry);
    // Another calibration is another summary.
    const other = requests.requestSizeSummary(images, labels, undefined);
    expect(other).not.toBe(entry);
    expect((await other.promise).calibrated).toBe(32);
    expect(posted).toHaveLength(2);
  });

  it('measures in the page when the worker answers with an error', async () => {
    const images = analysisImages(requests.WORKER_FROM_CELLS + 400);
    failNext = true;
    const entry = requests.requestSizeSummary(images, labels, undefined);
    const summary = await entry.promise;
    expect(summary.calibrated).toBe(32);
    expect(summary.histogram.bins.length).toBeGreaterThan(0);
  });
});
