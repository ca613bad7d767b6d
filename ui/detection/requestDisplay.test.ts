import fs from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { applyDisplayToPixels, defaultDisplaySettings } from '../images/display';
import type { ChannelSettings, DisplaySettings } from '../project/types';
import { displayTables } from './requestDisplay';

// The backend's test (src/media/request_image_test.cpp) runs its pixel loop
// over this file's fixture and tables and holds it to the outputs here,
// which are the page's loop's own; this test keeps the file true to the page.
const CASES_FILE = path.resolve(__dirname, '../../src/media/testdata/request_display_cases.json');

function ch(min: number, max: number, gamma = 1, visible = true, name = 'c'): ChannelSettings {
  return { name, visible, min, max, gamma };
}

function settings(channels: ChannelSettings[], lut: string | null = null, invert = false): DisplaySettings {
  return { channels, lut, invert, applyToAI: true };
}

const CASES: [string, DisplaySettings][] = [
  ['levels and gamma per channel', settings([ch(10, 240), ch(30, 180, 0.7), ch(0, 255, 2.2)])],
  ['a hidden channel', settings([ch(0, 255, 1.3), ch(0, 255, 1, false), ch(40, 220)])],
  ['inversion alone', settings([ch(0, 255), ch(0, 255), ch(0, 255)], null, true)],
  ['inversion over levels', settings([ch(50, 120, 0.5), ch(0, 90), ch(200, 255, 3)], null, true)],
  ['narrowest levels, extreme gamma', settings([ch(128, 128, 0.05), ch(254, 255, 5), ch(0, 1, 0.05)])],
  ['Fire over three channels', settings([ch(0, 255), ch(0, 255), ch(0, 255)], 'fire')],
  ['Inferno, levels, gamma and inversion', settings([ch(20, 200, 0.8), ch(10, 250, 1.4), ch(0, 180)], 'inferno', true)],
  ['Grises over one channel', settings([ch(15, 230, 1.2), ch(0, 255, 1, false), ch(0, 255, 1, false)], 'gray')],
  ['Cian over two channels', settings([ch(0, 255, 1, false), ch(30, 200), ch(60, 255, 0.6)], 'cyan')],
  ['Verde with no channel shown', settings([ch(0, 255, 1, false), ch(0, 255, 1, false), ch(0, 255, 1, false)], 'green')],
];

/** Every byte in the red channel, the others stepped across the range. */
function fixture(): number[] {
  const rgb: number[] = [];
  for (let i = 0; i < 300; i++) rgb.push(i % 256, (i * 7 + 13) % 256, (i * 31 + 101) % 256);
  return rgb;
}

function pageLoop(rgb: number[], display: DisplaySettings): number[] {
  const rgba = new Uint8ClampedArray((rgb.length / 3) * 4);
  for (let i = 0, j = 0; i < rgb.length; i += 3, j += 4) rgba.set([rgb[i], rgb[i + 1], rgb[i + 2], 255], j);
  applyDisplayToPixels({ data: rgba }, display);
  return Array.from(rgba).filter((_, k) => k % 4 !== 3);
}

function casesDocument() {
  const pixels = fixture();
  return {
    pixels,
    cases: CASES.map(([name, display]) => ({ name, display: displayTables(display), expected: pageLoop(pixels, display) })),
  };
}

describe('displayTables', () => {
  it('is null for neutral settings and none at all', () => {
    expect(displayTables(undefined)).toBeNull();
    expect(displayTables(defaultDisplaySettings())).toBeNull();
  });

  it('gives the tables the page loop reads, once per settings object', () => {
    const s = CASES[6][1];
    const t = displayTables(s)!;
    expect(displayTables(s)).toBe(t);
    expect(t.tables.map((x) => x.length)).toEqual([256, 256, 256]);
    expect(t.map?.map((x) => x.length)).toEqual([16, 16, 16]);
    expect(t.invert).toBe(true);
    // Survives the trip as JSON unchanged: the backend reads the same numbers.
    expect(JSON.parse(JSON.stringify(t))).toEqual(t);
  });

  it("keeps the backend's cases file equal to the page loop's outputs", () => {
    const doc = casesDocument();
    if (process.env.UPDATE_DISPLAY_CASES === '1') fs.writeFileSync(CASES_FILE, `${JSON.stringify(doc)}\n`);
    const stored = JSON.parse(fs.readFileSync(CASES_FILE, 'utf8'));
    // When the page's loop or tables change on purpose: UPDATE_DISPLAY_CASES=1 rewrites the file.
    expect(stored).toEqual(doc);
    // Every case changes the picture, so the backend's comparison means something.
    for (const c of doc.cases) expect(c.expected, c.name).not.toEqual(doc.pixels);
  });
});
