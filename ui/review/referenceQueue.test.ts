import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AnalysisImage } from '../project/types';
import { loadReferenceQueue, queueProgress, referenceQueueKey, saveReferenceQueue, takeQueueJustStarted } from './referenceQueue';

beforeEach(() => {
  sessionStorage.clear();
  takeQueueJustStarted();
});
afterEach(() => vi.restoreAllMocks());

describe('validation queue storage', () => {
  it('saves under its key, replaces the previous queue and raises the flag once', () => {
    expect(takeQueueJustStarted()).toBe(false);
    saveReferenceQueue({ analysisId: 'a_1', imageIds: ['img_1', 'img_2'] });
    saveReferenceQueue({ analysisId: 'a_1', imageIds: ['img_3'] });
    expect(JSON.parse(sessionStorage.getItem(referenceQueueKey)!)).toEqual({ analysisId: 'a_1', imageIds: ['img_3'] });
    expect(loadReferenceQueue('a_1')).toEqual(['img_3']);
    expect(takeQueueJustStarted()).toBe(true);
    expect(takeQueueJustStarted()).toBe(false);
  });

  it.each([
    ['another analysis', JSON.stringify({ analysisId: 'a_2', imageIds: ['img_1'] })],
    ['ids that are not a list', JSON.stringify({ analysisId: 'a_1', imageIds: 'img_1' })],
    ['ids that are not texts', JSON.stringify({ analysisId: 'a_1', imageIds: [1, 2] })],
    ['text that is not JSON', '{"analysisId": "a_1", '],
    ['JSON null', 'null'],
  ])('loads nothing for %s', (_name, text) => {
    sessionStorage.setItem(referenceQueueKey, text);
    expect(loadReferenceQueue('a_1')).toEqual([]);
  });

  it('a storage that fails is skipped on save and answers an empty queue on load', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('blocked', 'SecurityError');
    });
    expect(() => saveReferenceQueue({ analysisId: 'a_1', imageIds: ['img_1'] })).not.toThrow();
    expect(takeQueueJustStarted()).toBe(true);
    expect(loadReferenceQueue('a_1')).toEqual([]);
  });
});

describe('queueProgress', () => {
  function images(complete: Record<string, boolean>): { images: AnalysisImage[] } {
    return {
      images: Object.entries(complete).map(([id, done]) => ({
        id,
        name: id,
        width: 1,
        height: 1,
        status: 'done',
        detections: [],
        reference: { marks: [], complete: done },
      })),
    };
  }

  it.each([
    ['the next incomplete image after this one', { i1: false, i2: false, i3: true, i4: false }, 'i2', { position: 2, count: 4, nextId: 'i4' }],
    ['wrapping to the first incomplete one before it', { i1: false, i2: true, i3: false, i4: true }, 'i3', { position: 3, count: 4, nextId: 'i1' }],
    ['none when every other image is complete', { i1: true, i2: false, i3: true, i4: true }, 'i2', { position: 2, count: 4, nextId: null }],
  ])('%s', (_name, complete, current, expected) => {
    expect(queueProgress(['i1', 'i2', 'i3', 'i4'], images(complete), current)).toEqual(expected);
  });

  it('leaves out ids of images that no longer exist, and answers none for an image not in the queue', () => {
    const a = images({ i1: false, i3: false });
    expect(queueProgress(['i1', 'gone', 'i3'], a, 'i3')).toEqual({ position: 2, count: 2, nextId: 'i1' });
    expect(queueProgress(['i1', 'gone'], a, 'i3')).toBeNull();
  });
});
