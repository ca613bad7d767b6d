// The plate map's colour scale in both themes, colours taken from the style
// sheet itself: a low count stands 3:1 apart from every fill an empty well
// can have, the scale keeps growing away from the page, and the number on
// every fill reads at 4.5:1 or more.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { parseCssRules, themeTokens } from '../../tests/ui/styleContrast';
import { LABEL_COLORS } from '../project/model';
import { contrastRatio, mixRgb, parseHexColor, type Rgb } from '../shell/colorContrast';
import { legendGradient, toneRgb, wellColors, wellScale, wellTone, ZERO_TONE, type WellScale } from './plateColors';

const rules = parseCssRules('styles.css', readFileSync(join(__dirname, '../assets/styles.css'), 'utf8'));
const THEMES = {
  dark: themeTokens(rules, ":root[data-theme='dark']"),
  light: themeTokens(rules, ":root[data-theme='light']"),
};
const rgb = (hex: string): Rgb => {
  const c = parseHexColor(hex);
  if (!c) throw new Error(`not a colour: ${hex}`);
  return c;
};
const fill = (scale: WellScale, value: number, min: number, max: number) => rgb(wellColors(scale, wellTone(value, min, max, scale)).background);

/** Every theme with every metric colour: the accent for totals, each label colour for counts and shares. */
const CASES = Object.entries(THEMES).flatMap(([theme, tokens]) =>
  [tokens['--accent'], ...LABEL_COLORS].map((color) => [theme, color, tokens] as const),
);

describe('plate map colours', () => {
  it.each(CASES)('a low count stands 3:1 apart from an empty well (%s theme, %s)', (_, color, tokens) => {
    const scale = wellScale(color, { bg: tokens['--bg'], hover: tokens['--hover'] })!;
    expect(scale).not.toBeNull();
    const empties = {
      'nothing counted': fill(scale, 0, 0, 1000),
      'no images': rgb(tokens['--bg']),
      'not analysed': rgb(tokens['--hover']),
    };
    // The lowest count next to many zeros and a high maximum; and the smallest of a plate without zeros.
    for (const low of [fill(scale, 1, 0, 1000), fill(scale, 5, 5, 1000)]) {
      for (const [name, empty] of Object.entries(empties)) {
        const ratio = contrastRatio(low, empty);
        if (ratio < 3) throw new Error(`${name}: ${ratio.toFixed(2)}:1`);
      }
    }
  });

  it.each(CASES)('the fill moves away from the page as the value grows (%s theme, %s)', (_, color, tokens) => {
    const scale = wellScale(color, { bg: tokens['--bg'], hover: tokens['--hover'] })!;
    const page = rgb(tokens['--bg']);
    let last = 0;
    for (let v = 1; v <= 100; v++) {
      const ratio = contrastRatio(fill(scale, v, 0, 100), page);
      expect(ratio).toBeGreaterThanOrEqual(last - 1e-9);
      last = ratio;
    }
    // The scale keeps a range of its own above the first step: highest and lowest counts apart by 1.5:1 or more.
    expect(contrastRatio(fill(scale, 100, 0, 100), fill(scale, 1, 0, 100))).toBeGreaterThanOrEqual(1.5);
  });

  it.each(CASES)('numbers on every well fill reach 4.5:1 (%s theme, %s)', (_, color, tokens) => {
    const scale = wellScale(color, { bg: tokens['--bg'], hover: tokens['--hover'] })!;
    for (let v = 0; v <= 1000; v++) {
      const colors = wellColors(scale, wellTone(v, 0, 1000, scale));
      const ratio = contrastRatio(rgb(colors.color), rgb(colors.background));
      if (ratio < 4.5) throw new Error(`${v}: ${ratio.toFixed(2)}:1`);
    }
  });

  it('would catch the earlier scale: 12 to 100 % of the accent over the dark page', () => {
    const { '--accent': accent, '--bg': bg } = THEMES.dark;
    const old = (v: number, max: number) => mixRgb(rgb(accent), 12 + (88 * v) / max, rgb(bg));
    expect(contrastRatio(old(1, 1000), old(0, 1000))).toBeLessThan(1.1);
  });

  it.each([
    ['page', 0, '#161616'],
    ['colour', 1, '#4d8df5'],
    ['ink of a dark page', 2, '#ffffff'],
    ['half way to the colour', 0.5, '#325286'],
  ] as const)('walks the tone path: %s', (_, tone, hex) => {
    expect(toneRgb(rgb('#4d8df5'), tone, rgb('#161616'))).toEqual(rgb(hex));
  });

  it('goes toward black on a light page, and gives up on colours it cannot read', () => {
    expect(toneRgb(rgb('#2864ce'), 2, rgb('#ffffff'))).toEqual([0, 0, 0]);
    expect(wellScale('var(--accent)', { bg: '#161616', hover: '#2a2a2a' })).toBeNull();
    expect(wellScale('#4d8df5', { bg: '', hover: '#2a2a2a' })).toBeNull();
  });

  it.each([
    ['zeros on the plate', 0, true],
    ['no zeros', 3, false],
  ] as const)('legend with %s', (_, min, zeroFirst) => {
    const scale = wellScale('#4d8df5', { bg: '#161616', hover: '#2a2a2a' })!;
    const zero = wellColors(scale, ZERO_TONE).background;
    const low = wellColors(scale, scale.lowTone).background;
    const high = wellColors(scale, scale.highTone).background;
    const bar = legendGradient(scale, min);
    expect(bar.startsWith(`linear-gradient(to right, ${zeroFirst ? zero : low} 0%`)).toBe(true);
    expect(bar.endsWith(`${high} 100%)`)).toBe(true);
  });
});
