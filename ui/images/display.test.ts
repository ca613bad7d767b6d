import { describe, expect, it } from 'vitest';
import type { DisplaySettings } from '../project/types';
import {
  COLOR_MAPS,
  applyBrightnessContrast,
  applyDisplayToPixels,
  autoLevels,
  brightnessContrast,
  colorMapById,
  colorMapTable,
  colorMapValue,
  defaultDisplaySettings,
  displayFilterCss,
  displayFilterId,
  displayFilterIdFor,
  displayFilterPrimitives,
  type FilterPrimitive,
  gammaToSlider,
  imageHistograms,
  isNeutralDisplay,
  sliderToGamma,
} from './display';

type ChannelPatch = Partial<DisplaySettings['channels'][number]>;

function settings(patch: { r?: ChannelPatch; g?: ChannelPatch; b?: ChannelPatch; lut?: string | null; invert?: boolean } = {}): DisplaySettings {
  const base = defaultDisplaySettings();
  return {
    ...base,
    channels: [
      { ...base.channels[0], ...patch.r },
      { ...base.channels[1], ...patch.g },
      { ...base.channels[2], ...patch.b },
    ],
    lut: patch.lut ?? null,
    invert: patch.invert ?? false,
  };
}

/** One pixel through the pixel loop. */
function px(s: DisplaySettings, r: number, g: number, b: number, a = 255): number[] {
  const img = { data: new Uint8ClampedArray([r, g, b, a]) };
  return Array.from(applyDisplayToPixels(img, s).data);
}

describe('default settings', () => {
  it('name channels from the image, trimmed, else Rojo, Verde, Azul', () => {
    expect(defaultDisplaySettings().channels.map((c) => c.name)).toEqual(['Rojo', 'Verde', 'Azul']);
    expect(defaultDisplaySettings([' DAPI ', '', undefined]).channels.map((c) => c.name)).toEqual(['DAPI', 'Verde', 'Azul']);
    expect(defaultDisplaySettings()).toMatchObject({ lut: null, invert: false, applyToAI: false });
  });

  it('are neutral: no filter and the pixels stay as they are', () => {
    const s = defaultDisplaySettings();
    expect(isNeutralDisplay(s)).toBe(true);
    expect(isNeutralDisplay(undefined)).toBe(true);
    expect(isNeutralDisplay({ ...s, applyToAI: true })).toBe(true);
    expect(displayFilterCss(s, 'disp-x')).toBeUndefined();
    expect(displayFilterPrimitives(s)).toEqual([]);
    const data = new Uint8ClampedArray([1, 2, 3, 4, 250, 128, 0, 255]);
    expect(Array.from(applyDisplayToPixels({ data }, s).data)).toEqual([1, 2, 3, 4, 250, 128, 0, 255]);
  });

  it.each([
    ['hidden channel', settings({ g: { visible: false } })],
    ['levels', settings({ b: { max: 254 } })],
    ['gamma', settings({ r: { gamma: 1.1 } })],
    ['colour map', settings({ lut: 'fire' })],
    ['inversion', settings({ invert: true })],
  ])('are no longer neutral with a %s', (_name, s) => {
    expect(isNeutralDisplay(s)).toBe(false);
    expect(displayFilterCss(s, 'disp-a1')).toBe('url(#disp-a1)');
  });

  it('filter ids keep only letters, digits, "_" and "-"', () => {
    expect(displayFilterId(':r1f:')).toBe('disp-r1f');
    expect(displayFilterId('«a b»-_9')).toBe('disp-ab-_9');
  });

  it('a use gets a new filter id whenever its settings change, and the same one for the same settings', () => {
    const a = settings({ r: { min: 10 } });
    const id = displayFilterIdFor(':r1:', a);
    expect(id).toMatch(/^disp-r1-[a-z0-9]+$/);
    expect(displayFilterIdFor(':r1:', { ...a, channels: a.channels.map((c) => ({ ...c })) })).toBe(id);
    expect(displayFilterIdFor(':r1:', { ...a, applyToAI: true })).toBe(id);
    const others = [settings({ r: { min: 11 } }), settings({ r: { min: 10 }, lut: 'fire' }), settings({ r: { min: 10 }, invert: true }), settings({ r: { min: 10, visible: false } })];
    expect(new Set([id, ...others.map((s) => displayFilterIdFor(':r1:', s))]).size).toBe(5);
    expect(displayFilterIdFor(':r2:', a)).not.toBe(id);
  });
});

describe('applyDisplayToPixels', () => {
  // [what, settings, input RGB, expected RGB]
  const cases: [string, DisplaySettings, [number, number, number], [number, number, number]][] = [
    ['levels 50..100: 50 → 0', settings({ r: { min: 50, max: 100 } }), [50, 0, 0], [0, 0, 0]],
    ['levels 50..100: 75 → 127.5, rounded up', settings({ r: { min: 50, max: 100 } }), [75, 9, 200], [128, 9, 200]],
    ['levels 50..100: 100 and above → 255', settings({ g: { min: 50, max: 100 } }), [0, 100, 0], [0, 255, 0]],
    ['levels 50..100: 180 → 255', settings({ b: { min: 50, max: 100 } }), [0, 0, 180], [0, 0, 255]],
    ['levels below 0 (brightness): 0 → 64', settings({ r: { min: -85, max: 255 } }), [0, 0, 0], [64, 0, 0]],
    ['min = max keeps a width of 1', settings({ r: { min: 100, max: 100 } }), [100, 101, 0], [0, 101, 0]],
    ['gamma 2: 0.25 → 0.5', settings({ r: { gamma: 2 } }), [63.75 as number, 0, 0], [Math.round(Math.sqrt(64 / 255) * 255), 0, 0]],
    ['gamma 0.5 squares', settings({ g: { gamma: 0.5 } }), [0, 128, 0], [0, Math.round((128 / 255) ** 2 * 255), 0]],
    ['gamma below 0.05 counts as 0.05', settings({ b: { gamma: 0.01 } }), [0, 0, 230], [0, 0, Math.round((230 / 255) ** 20 * 255)]],
    ['levels then gamma: √0.5 × 255 = 180.3', settings({ r: { min: 55, max: 155, gamma: 2 } }), [105, 0, 0], [180, 0, 0]],
    ['hidden channel becomes 0', settings({ g: { visible: false } }), [10, 200, 30], [10, 0, 30]],
    ['invert alone turns black into white', settings({ invert: true }), [0, 0, 0], [255, 255, 255]],
    ['invert after levels', settings({ r: { min: 50, max: 100 }, invert: true }), [75, 255, 0], [128, 0, 255]],
    ['grey map reads the mean of all three', settings({ lut: 'gray' }), [30, 60, 90], [60, 60, 60]],
    // Fire over the mean of three channels at 34 / 255: table entry 2, the map
    // at 2 / 15, two thirds of the way from black to (0.3, 0, 0.6).
    ['fire over three channels, grey 34', settings({ lut: 'fire' }), [34, 34, 34], [51, 0, 102]],
    // 212 / 255 × 15 = 12.47: between entry 12 (1, 0.75, 0) and entry 13
    // (1, 0.8333, 0.3333), 0.47 of the way.
    ['fire over three channels, grey 212', settings({ lut: 'fire' }), [212, 212, 212], [255, 201, 40]],
    ['fire over the mean of unequal channels', settings({ lut: 'fire' }), [0, 51, 51], [51, 0, 102]],
    ['red map', settings({ lut: 'red' }), [255, 255, 255], [255, 0, 0]],
    ['fire map through the red channel alone', settings({ g: { visible: false }, b: { visible: false }, lut: 'fire' }), [255, 99, 99], [255, 255, 255]],
    // Red alone at 119 / 255 = 7 / 15, table entry 7: fire a third of the way
    // from 0.4 (0.8, 0, 0.4) to 0.6 (1, 0.35, 0).
    ['fire map between stops', settings({ g: { visible: false }, b: { visible: false }, lut: 'fire' }), [119, 7, 7], [221, 30, 68]],
    // Mean of red and green: (200 + 100) / 2, blue hidden.
    ['two visible channels read their mean', settings({ b: { visible: false }, lut: 'gray' }), [200, 100, 255], [150, 150, 150]],
    ['hiding every channel with a map gives the map at 0', settings({ r: { visible: false }, g: { visible: false }, b: { visible: false }, lut: 'inferno' }), [255, 255, 255], [0, 0, 4]],
    ['map then invert', settings({ lut: 'cyan', invert: true }), [255, 255, 255], [255, 0, 0]],
  ];

  it.each(cases)('%s', (_what, s, [r, g, b], expected) => {
    const out = px(s, r, g, b, 77);
    expect(out.slice(0, 3)).toEqual(expected);
    expect(out[3]).toBe(77);
  });

  it('changes the data in place and returns the same object', () => {
    const img = { data: new Uint8ClampedArray([0, 0, 0, 255, 255, 255, 255, 10]) };
    const out = applyDisplayToPixels(img, settings({ invert: true }));
    expect(out).toBe(img);
    expect(Array.from(img.data)).toEqual([255, 255, 255, 255, 0, 0, 0, 10]);
  });

  it('reads the 16-entry map table with linear interpolation', () => {
    // Inferno between two stops at a position that is no table entry: the
    // output follows the table, not the stops.
    const s = settings({ lut: 'inferno' });
    const map = colorMapById('inferno')!;
    const table = colorMapTable(map);
    const v = 100;
    const pos = (v / 255) * 15;
    const k = Math.floor(pos);
    const expected = table.map((t) => Math.round((t[k] + (t[k + 1] - t[k]) * (pos - k)) * 255));
    expect(px(s, v, v, v).slice(0, 3)).toEqual(expected);
  });
});

describe('colour maps', () => {
  it('come in menu order with their names', () => {
    expect(COLOR_MAPS.map((m) => `${m.id}:${m.name}`)).toEqual([
      'gray:Grises',
      'fire:Fire',
      'inferno:Inferno',
      'red:Rojo',
      'green:Verde',
      'blue:Azul',
      'cyan:Cian',
      'magenta:Magenta',
      'yellow:Amarillo',
    ]);
  });

  it('interpolate between stops and hold the ends', () => {
    const fire = colorMapById('fire')!;
    expect(colorMapValue(fire, 0)).toEqual([0, 0, 0]);
    expect(colorMapValue(fire, 0.1).map((v) => +v.toFixed(6))).toEqual([0.15, 0, 0.3]);
    expect(colorMapValue(fire, 1)).toEqual([1, 1, 1]);
    expect(colorMapValue(fire, 1.5)).toEqual([1, 1, 1]);
    const t = colorMapTable(fire);
    expect(t[0]).toHaveLength(16);
    expect(t[0][3]).toBeCloseTo(0.3, 10); // entry 3 is the map at 3 / 15 = 0.2
  });
});

/**
 * The filter evaluated as browsers do: a component transfer rounds its
 * input to a byte, reads a 256-byte table and cuts the result to a byte; a
 * colour matrix clamps to 0..1. Chromium keeps a matrix's result unrounded
 * up to the next table or a named result; WebKit stores every primitive's
 * result as bytes (rounded).
 */
const parsed = new Map<string, number[]>();
const numbers = (text: string): number[] => {
  let list = parsed.get(text);
  if (!list) parsed.set(text, (list = text.split(' ').map(Number)));
  return list;
};

function browserFilter(primitives: FilterPrimitive[], rgb: readonly number[], engine: 'chromium' | 'webkit'): number[] {
  type Px = number[];
  const source: Px = [...rgb.map((v) => v / 255), 1];
  const results = new Map<string, Px>([['SourceGraphic', source]]);
  const byte = (v: number) => Math.round(Math.min(1, Math.max(0, v)) * 255) / 255;
  let last = source;
  for (const p of primitives) {
    const input = p.in ? results.get(p.in)! : last;
    let out: Px;
    if (p.kind === 'matrix') {
      const m = numbers(p.values);
      out = [0, 1, 2, 3].map((r) => Math.min(1, Math.max(0, m[r * 5] * input[0] + m[r * 5 + 1] * input[1] + m[r * 5 + 2] * input[2] + m[r * 5 + 3] * input[3] + m[r * 5 + 4])));
    } else if (p.kind === 'transfer') {
      out = input.map((v, c) => {
        const fn = c < 3 ? p.funcs[c] : null;
        const i = Math.round(Math.min(1, Math.max(0, v)) * 255);
        if (!fn) return i / 255;
        const t = numbers(fn.tableValues);
        const n = t.length - 1;
        const x = (i / 255) * n;
        const k = Math.min(n - 1, Math.floor(x));
        const val = 255 * (t[k] + (x - k) * (t[k + 1] - t[k]));
        return Math.floor(Math.min(255, Math.max(0, val))) / 255;
      });
    } else if (p.kind === 'sum') {
      const other = results.get(p.in2)!;
      out = input.map((v, c) => Math.min(1, v + other[c]));
    } else {
      out = input.map((v) => v * source[3]);
    }
    if (engine === 'webkit' || ('result' in p && p.result)) out = out.map(byte);
    if ('result' in p && p.result) results.set(p.result, out);
    last = out;
  }
  return last.slice(0, 3).map((v) => Math.round(v * 255));
}

describe('filter primitives', () => {
  const values = (f: { tableValues: string } | null) => (f ? f.tableValues.split(' ').map(Number) : []);

  it('without a map: one table per channel, half a step high so that the cut to a byte rounds', () => {
    const s = settings({ r: { min: 50, max: 100, gamma: 2 }, g: { visible: false }, invert: true });
    const p = displayFilterPrimitives(s);
    expect(p).toHaveLength(1);
    if (p[0].kind !== 'transfer') throw new Error('transfer expected');
    const [r, g, b] = p[0].funcs.map(values);
    const half = 0.5 / 255;
    expect(r).toHaveLength(256);
    expect(r[50]).toBeCloseTo(1 + half, 6);
    expect(r[75]).toBeCloseTo(1 - Math.sqrt(0.5) + half, 5);
    expect(r[100]).toBeCloseTo(half, 6);
    expect(new Set(g).size).toBe(1);
    expect(b[255]).toBeCloseTo(half, 6);
  });

  it('a map over one channel copies it, then maps it in one table', () => {
    const s = settings({ g: { visible: false }, b: { visible: false }, r: { min: 0, max: 127 }, lut: 'red' });
    const p = displayFilterPrimitives(s);
    expect(p[0]).toEqual({ kind: 'matrix', values: '1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 0 0 0 1 0' });
    if (p[1].kind !== 'transfer') throw new Error('transfer expected');
    const [r, g] = p[1].funcs.map(values);
    expect(r[127]).toBeGreaterThanOrEqual(1);
    expect(Math.max(...g)).toBeLessThan(1 / 255);
  });

  it('a map over several channels: one chain per output component from the source, added up', () => {
    const s = settings({ b: { visible: false }, lut: 'fire', invert: true });
    const p = displayFilterPrimitives(s);
    expect(p.map((x) => x.kind)).toEqual(['matrix', 'transfer', 'matrix', 'matrix', 'transfer', 'matrix', 'matrix', 'transfer', 'matrix', 'sum', 'sum', 'sourceAlpha']);
    expect(p.filter((x) => x.in === 'SourceGraphic')).toHaveLength(3);
  });

  // Settings under which the screen must stay within 2 steps of the pixel
  // loop, the steep Fire map over several channels above all.
  const agreeing: [string, DisplaySettings][] = [
    ['levels, gamma and inversion', settings({ r: { min: 30, max: 200, gamma: 2.5 }, g: { min: 10, max: 90, gamma: 0.4 }, invert: true })],
    ['fire through one channel with levels', settings({ g: { visible: false }, b: { visible: false }, r: { min: 20, max: 180 }, lut: 'fire' })],
    ['fire over three channels', settings({ lut: 'fire' })],
    ['fire over three channels with levels', settings({ r: { min: 30, max: 220 }, b: { min: -40, max: 300 }, lut: 'fire' })],
    ['fire over three channels, gamma on each', settings({ r: { gamma: 1.6 }, g: { gamma: 0.6 }, b: { gamma: 2.3 }, lut: 'fire' })],
    ['grey image: fire with gamma', settings({ r: { min: 23, max: 187, gamma: 1.62 }, g: { min: 23, max: 187, gamma: 1.62 }, b: { min: 23, max: 187, gamma: 1.62 }, lut: 'fire' })],
    ['inferno over red and blue, inverted', settings({ g: { visible: false }, b: { min: 40, max: 200, gamma: 2.2 }, lut: 'inferno', invert: true })],
    ['grey map over two channels', settings({ b: { visible: false }, lut: 'gray' })],
  ];

  it.each(agreeing.flatMap(([what, s]) => (['chromium', 'webkit'] as const).map((engine) => [what, engine, s] as const)))(
    'as the browser runs it, stays within 2 of the pixel loop: %s (%s)',
    (_what, engine, s) => {
      const p = displayFilterPrimitives(s);
      let worst = 0;
      let where = '';
      const check = (rgb: [number, number, number]) => {
        const screen = browserFilter(p, rgb, engine);
        const loop = px(s, ...rgb).slice(0, 3);
        for (let c = 0; c < 3; c++) {
          const d = Math.abs(screen[c] - loop[c]);
          if (d > worst) [worst, where] = [d, `${rgb} → screen ${screen}, loop ${loop}`];
        }
      };
      for (let v = 0; v < 256; v++) check([v, v, v]);
      for (let i = 0; i < 4000; i++) check([(i * 37) % 256, (i * 101 + 13) % 256, (i * 59 + 7) % 256]);
      expect(worst, where).toBeLessThanOrEqual(2);
    },
  );
});

describe('statistics and automatic levels', () => {
  function image(values: number[][]): { data: Uint8ClampedArray } {
    return { data: new Uint8ClampedArray(values.flatMap(([r, g, b]) => [r, g, b, 255])) };
  }

  it('count each channel and tell grey images', () => {
    const grey = imageHistograms(image([[5, 5, 5], [5, 5, 5], [200, 200, 200]]));
    expect(grey.grayscale).toBe(true);
    expect(grey.pixels).toBe(3);
    expect(grey.histograms[0][5]).toBe(2);
    expect(grey.histograms[2][200]).toBe(1);
    expect(imageHistograms(image([[5, 5, 5], [5, 6, 5]])).grayscale).toBe(false);
  });

  it('saturate at most 0.35 % at each end', () => {
    // 10 000 pixels: 35 at 0 (exactly the limit), the rest spread over 40..200.
    const hist = new Array(256).fill(0);
    hist[0] = 35;
    const rest = 10000 - 35;
    for (let v = 40; v <= 200; v++) hist[v] = Math.floor(rest / 161);
    hist[120] += rest - Math.floor(rest / 161) * 161;
    const stats = { histograms: [hist, hist, hist] as [number[], number[], number[]], grayscale: true, pixels: 10000 };
    const [r] = autoLevels(stats);
    expect(r.min).toBe(40);
    expect(r.max).toBe(200);
  });

  it('fall back to 0..255 when the ends meet', () => {
    const hist = new Array(256).fill(0);
    hist[128] = 100;
    const flat = { histograms: [hist, hist, hist] as [number[], number[], number[]], grayscale: true, pixels: 100 };
    // One bin holds everything: low and high both stop at 128.
    expect(autoLevels(flat)[0]).toEqual({ min: 0, max: 255 });
    const empty = new Array(256).fill(0);
    expect(autoLevels({ histograms: [empty, empty, empty], grayscale: true, pixels: 0 })[1]).toEqual({ min: 0, max: 255 });
  });

  it('per channel', () => {
    const r = new Array(256).fill(0);
    const g = new Array(256).fill(0);
    r[10] = 50;
    r[90] = 50;
    g[0] = 1;
    g[30] = 99;
    const stats = { histograms: [r, g, r] as [number[], number[], number[]], grayscale: false, pixels: 100 };
    const [lr, lg] = autoLevels(stats);
    expect(lr).toEqual({ min: 10, max: 90 });
    // One pixel at 0 is more than 0.35 % of 100: it is not cut off.
    expect(lg).toEqual({ min: 0, max: 30 });
  });
});

describe('brightness and contrast', () => {
  it('default channels: centre 127.5, width 255', () => {
    expect(brightnessContrast(defaultDisplaySettings())).toEqual({ brightness: 0, contrast: 0 });
    const same = applyBrightnessContrast(defaultDisplaySettings(), 0, 0);
    expect(same.channels.map((c) => [c.min, c.max])).toEqual([[0, 255], [0, 255], [0, 255]]);
  });

  it('contrast 50 halves the width', () => {
    const s = applyBrightnessContrast(defaultDisplaySettings(), 0, 50);
    expect(s.channels.map((c) => [c.min, c.max])).toEqual([[64, 191], [64, 191], [64, 191]]);
    expect(brightnessContrast(s)).toEqual({ brightness: 0, contrast: 50 });
  });

  it('brightness moves every channel, hidden ones too, beyond 0..255', () => {
    const base = settings({ g: { visible: false, min: 10, max: 20 } });
    const s = applyBrightnessContrast(base, 100, 0);
    expect(s.channels.map((c) => [c.min, c.max])).toEqual([[-127, 128], [-117, -107], [-127, 128]]) // halves round upwards;
    expect(brightnessContrast(s).brightness).toBe(100);
    expect(s.channels[1].visible).toBe(false);
  });

  it('measures the visible channels only, all three when none is', () => {
    expect(brightnessContrast(settings({ r: { min: 100, max: 110 }, g: { visible: false }, b: { visible: false } }))).toEqual({
      brightness: 18, // centre 105: (127.5 - 105) / 127.5 × 100 = 17.6
      contrast: 100, // width 10: -50 × log2(10 / 255) = 233.6
    });
  });

  it('clamps to -100..100', () => {
    expect(brightnessContrast(settings({ r: { min: 400, max: 500 }, g: { min: 400, max: 500 }, b: { min: 400, max: 500 } }))).toEqual({
      brightness: -100,
      contrast: 68, // -50 × log2(100 / 255) = 67.5
    });
  });
});

describe('gamma slider', () => {
  it.each([
    [1, 0],
    [2, 100],
    [0.25, -200],
    [4, 200],
    [10, 200],
    [1.5, 58],
  ])('gamma %f sits at %i', (gamma, pos) => {
    expect(gammaToSlider(gamma)).toBe(pos);
  });

  it.each([
    [100, 2],
    [-200, 0.25],
    [0, 1],
    [58, 1.49],
    [200, 4],
  ])('position %i gives gamma %f', (pos, gamma) => {
    expect(sliderToGamma(pos)).toBe(gamma);
  });
});
