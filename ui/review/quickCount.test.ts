import { describe, expect, it } from 'vitest';
import {
  fullscreenFitInsets,
  canStartCounting,
  configFromSlots,
  defaultMarkSize,
  growMarkSize,
  hudKeyAction,
  initialSlots,
  loadQuickCount,
  markDiameters,
  placeOnFreeKey,
  quickCountKey,
  quickCountStart,
  saveQuickCount,
  shrinkMarkSize,
  sizeFromText,
  usableQuickCount,
} from './quickCount';

function memoryStorage(entries: Record<string, string> = {}) {
  const map = new Map(Object.entries(entries));
  return {
    map,
    getItem: (k: string) => map.get(k) ?? null,
    setItem: (k: string, v: string) => void map.set(k, v),
  };
}

const labels = ['l_1', 'l_2', 'l_3', 'l_4', 'l_5'].map((id) => ({ id }));

describe('stored configuration', () => {
  it('round-trips per project and scope under its key', () => {
    const s = memoryStorage();
    saveQuickCount('p_1', 'analysis', { labelIds: ['l_1', 'l_2'], size: 14 }, s);
    expect([...s.map.keys()]).toEqual(['pelmo.quickCount.p_1.analysis']);
    expect(quickCountKey('p_1', 'training')).toBe('pelmo.quickCount.p_1.training');
    expect(loadQuickCount('p_1', 'analysis', s)).toEqual({ labelIds: ['l_1', 'l_2'], size: 14 });
    expect(loadQuickCount('p_1', 'training', s)).toBeNull();
    expect(loadQuickCount('p_2', 'analysis', s)).toBeNull();
  });

  // Only what the set-up dialog itself would let start counts as a configuration.
  it.each([
    ['not JSON', '{labelIds'],
    ['not an object', '3'],
    ['null', 'null'],
    ['labelIds not a list', '{"labelIds":"l_1","size":10}'],
    ['size not a number', '{"labelIds":["l_1"],"size":"10"}'],
    ['no label', '{"labelIds":[],"size":10}'],
    ['five labels', '{"labelIds":["l_1","l_2","l_3","l_4","l_5"],"size":10}'],
    ['a label on two keys', '{"labelIds":["l_1","l_1"],"size":10}'],
    ['an id that is not text', '{"labelIds":["l_1",7],"size":10}'],
    ['size below 2', '{"labelIds":["l_1"],"size":1.4}'],
    ['size 0', '{"labelIds":["l_1"],"size":0}'],
    ['negative size', '{"labelIds":["l_1"],"size":-8}'],
  ])('%s counts as none', (_name, text) => {
    expect(loadQuickCount('p', 'analysis', memoryStorage({ 'pelmo.quickCount.p.analysis': text }))).toBeNull();
  });

  it('a size like the dialog would start with is rounded; storage that throws is none, a failed write is ignored', () => {
    expect(loadQuickCount('p', 'training', memoryStorage({ 'pelmo.quickCount.p.training': '{"labelIds":["l_1"],"size":12.6}' }))).toEqual({
      labelIds: ['l_1'],
      size: 13,
    });
    const broken = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('full');
      },
    };
    expect(loadQuickCount('p', 'analysis', broken)).toBeNull();
    expect(() => saveQuickCount('p', 'analysis', { labelIds: ['l_1'], size: 9 }, broken)).not.toThrow();
  });

  it('keeps only labels that still exist, or none', () => {
    expect(usableQuickCount({ labelIds: ['l_9', 'l_2'], size: 8 }, labels)).toEqual({ labelIds: ['l_2'], size: 8 });
    expect(usableQuickCount({ labelIds: ['l_9'], size: 8 }, labels)).toBeNull();
    expect(usableQuickCount(null, labels)).toBeNull();
  });
});

describe('default mark size', () => {
  it.each([
    ['upper median of four marks', [3, 10, 12, 40], null, 150, 100, 12],
    ['median of three, rounded', [10.4, 7, 30], null, 150, 100, 10],
    ['marks of 1 and 2 px are ignored: 3 % of the shorter side, at least 6', [1, 2], null, 150, 100, 6],
    ['no marks, 0.5 µm per pixel: a 15 µm cell', [], 0.5, 150, 100, 30],
    ['no marks, large calibration: at least 6', [], 10, 150, 100, 6],
    ['no marks, no calibration: 3 % of the shorter side', [], null, 4000, 3000, 90],
  ])('%s', (_name, sizes, um, W, H, expected) => {
    expect(defaultMarkSize(sizes, { width: W, height: H }, um)).toBe(expected);
  });

  it('diameters are the geometric mean of the box sides in pixels', () => {
    expect(markDiameters([{ w: 0.1, h: 0.04 }], 200, 1000)).toEqual([Math.sqrt(20 * 40)]);
  });
});

describe('size steps', () => {
  it.each([
    // "[" always shrinks one pixel at least, down to 2.
    [2, 2, 3],
    [3, 2, 4],
    [4, 3, 6],
    [6, 5, 8],
    [10, 9, 13],
    [100, 87, 116],
  ])('%i: "[" gives %i, "]" gives %i', (size, shrunk, grown) => {
    expect(shrinkMarkSize(size)).toBe(shrunk);
    expect(growMarkSize(size)).toBe(grown);
  });

  it('"[" pressed again and again ends at 2', () => {
    let size = 400;
    for (let i = 0; i < 60; i++) size = shrinkMarkSize(size);
    expect(size).toBe(2);
  });
});

describe('head-up panel keys', () => {
  const none = { metaKey: false, ctrlKey: false, altKey: false };
  it.each([
    ['1', {}, { kind: 'label', index: 0 }],
    ['4', {}, { kind: 'label', index: 3 }],
    ['9', {}, { kind: 'label', index: 8 }],
    ['[', {}, { kind: 'shrink' }],
    [']', {}, { kind: 'grow' }],
    ['Escape', {}, { kind: 'end' }],
    ['r', {}, { kind: 'swallow' }],
    ['C', {}, { kind: 'swallow' }],
    ['v', {}, { kind: 'swallow' }],
    // Canvas keys pass on.
    ['h', {}, null],
    ['f', {}, null],
    [' ', {}, null],
    ['+', {}, null],
    ['0', {}, null],
    // Any modifier lets the key pass.
    ['1', { ctrlKey: true }, null],
    ['z', { metaKey: true }, null],
    ['[', { altKey: true }, null],
  ])('%s %o', (key, mods, action) => {
    expect(hudKeyAction({ ...none, ...mods, key })).toEqual(action);
  });
});

describe('set-up dialog choices', () => {
  it('starts from the stored labels that exist, else the first four labels', () => {
    expect(initialSlots({ labelIds: ['l_3', 'l_gone', 'l_1'], size: 9 }, labels)).toEqual(['l_3', 'l_1', null, null]);
    expect(initialSlots({ labelIds: ['l_gone'], size: 9 }, labels)).toEqual(['l_1', 'l_2', 'l_3', 'l_4']);
    expect(initialSlots(null, labels.slice(0, 2))).toEqual(['l_1', 'l_2', null, null]);
  });

  it.each([
    [['l_1', null, null, null], 10, true],
    [[null, null, null, null], 10, false],
    [['l_1', null, 'l_1', null], 10, false],
    [['l_1', null, null, null], 1.9, false],
    [['l_1', null, null, null], 2, true],
    [['l_1', null, null, null], Number.NaN, false],
  ])('%o with size %s can start: %s', (slots, size, ok) => {
    expect(canStartCounting(slots, size)).toBe(ok);
  });

  it('starts with the labels in key order, empty keys skipped, the size rounded', () => {
    expect(configFromSlots([null, 'l_2', null, 'l_1'], 12.5)).toEqual({ labelIds: ['l_2', 'l_1'], size: 13 });
  });

  it('a label added goes on the first free key unless a key holds it', () => {
    expect(placeOnFreeKey(['l_1', null, 'l_2', null], 'l_3')).toEqual(['l_1', 'l_3', 'l_2', null]);
    expect(placeOnFreeKey(['l_1', null, 'l_2', null], 'l_2')).toEqual(['l_1', null, 'l_2', null]);
    expect(placeOnFreeKey(['l_1', 'l_2', 'l_3', 'l_4'], 'l_5')).toEqual(['l_1', 'l_2', 'l_3', 'l_4']);
  });

  it.each([
    ['12', 12],
    [' 7.5 ', 7.5],
    ['7,5', 7.5],
    ['', 0],
    ['abc', 0],
  ])('size text %j is %s', (text, n) => {
    expect(sizeFromText(text)).toBe(n);
  });
});

describe('starting', () => {
  it('counts at once with the labels that remain, else opens the dialog', () => {
    expect(quickCountStart({ labelIds: ['l_gone', 'l_2'], size: 11 }, labels, 30)).toEqual({ kind: 'start', config: { labelIds: ['l_2'], size: 11 } });
    expect(quickCountStart({ labelIds: ['l_gone'], size: 11 }, labels, 30)).toEqual({ kind: 'dialog', initial: { labelIds: ['l_gone'], size: 11 } });
    expect(quickCountStart(null, labels, 30)).toEqual({ kind: 'dialog', initial: { labelIds: [], size: 30 } });
  });

  it('a stored configuration that fails the dialog checks opens the dialog', () => {
    const s = memoryStorage({ 'pelmo.quickCount.p.analysis': '{"labelIds":["l_1","l_1"],"size":10}' });
    expect(quickCountStart(loadQuickCount('p', 'analysis', s), labels, 30).kind).toBe('dialog');
  });
});

describe('full-screen panels', () => {
  it('keeps the fitted image clear of the tally column, and of the banner while one shows', () => {
    // the tally: 10 px from the edge, 230 px wide, 8 px apart from the image
    expect(fullscreenFitInsets(0)).toEqual({ top: 0, right: 248 });
    // a 38.4 px banner 10 px from the top
    expect(fullscreenFitInsets(38.4)).toEqual({ top: 57, right: 248 });
  });
});
