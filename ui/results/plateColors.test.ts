// Every text of the plate map reads at 4.5:1 or more (WCAG AA for normal
// text) in both themes: the number on every fill a well can take (each
// metric colour at every intensity over each theme's background, colours
// taken from the style sheet itself) and the muted headers and legend on
// the surfaces the map sits on.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { LABEL_COLORS } from '../project/model';
import { wellIntensity } from './plate';
import { contrastRatio, mixRgb, parseHexColor, wellColors, type Rgb } from './plateColors';

const css = readFileSync(join(__dirname, '../assets/styles.css'), 'utf8');

/** The custom properties of the first rule whose selector list holds `selector`. */
function themeTokens(selector: string): Record<string, string> {
  const start = css.indexOf(selector);
  const body = css.slice(css.indexOf('{', start) + 1, css.indexOf('}', start));
  return Object.fromEntries([...body.matchAll(/(--[\w-]+):\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));
}

const THEMES = { dark: themeTokens(":root[data-theme='dark']"), light: themeTokens(":root[data-theme='light']") };
const rgb = (hex: string): Rgb => {
  const c = parseHexColor(hex);
  if (!c) throw new Error(`not a colour: ${hex}`);
  return c;
};

describe('plate map contrast', () => {
  it.each(Object.entries(THEMES))('numbers on every well fill reach 4.5:1 in the %s theme', (_, tokens) => {
    const metricColors = [tokens['--accent'], ...LABEL_COLORS];
    let worst = Infinity;
    for (const color of metricColors) {
      // Every intensity the scale gives, from the smallest value (12 %) to the largest (100 %).
      for (let step = 0; step <= 1000; step++) {
        const intensity = wellIntensity(step / 1000, 0, 1);
        const colors = wellColors(color, intensity, tokens['--bg']);
        expect(colors).not.toBeNull();
        const ratio = contrastRatio(rgb(colors!.color), rgb(colors!.background));
        worst = Math.min(worst, ratio);
        if (ratio < 4.5) throw new Error(`${color} at ${intensity.toFixed(1)} %: ${ratio.toFixed(2)}:1`);
      }
    }
    expect(worst).toBeGreaterThanOrEqual(4.5);
  });

  it.each(Object.entries(THEMES))('headers and legend reach 4.5:1 on the page and on cards in the %s theme', (_, tokens) => {
    // plate.css: the labels are the muted colour drawn a little toward the text colour.
    const plateCss = readFileSync(join(__dirname, 'components/plate.css'), 'utf8');
    const m = /--plate-label:\s*color-mix\(in srgb, var\(--muted\) (\d+)%, var\(--text\)\)/.exec(plateCss);
    expect(m).not.toBeNull();
    const label = mixRgb(rgb(tokens['--muted']), Number(m![1]), rgb(tokens['--text']));
    for (const surface of ['--bg', '--card']) {
      expect(contrastRatio(label, rgb(tokens[surface]))).toBeGreaterThanOrEqual(4.5);
    }
  });

  it('mixes as color-mix in sRGB does, and falls back when a colour cannot be read', () => {
    expect(mixRgb([255, 0, 0], 25, [0, 0, 255])).toEqual([64, 0, 191]);
    expect(wellColors('#ffffff', 100, '#000000')).toEqual({ background: '#ffffff', color: '#000000' });
    expect(wellColors('#4d8df5', 12, '#161616')?.color).toBe('#ffffff');
    expect(wellColors('var(--accent)', 50, '#161616')).toBeNull();
    expect(wellColors('#4d8df5', 50, '')).toBeNull();
  });

  it('would catch the old rule: muted numbers up to 55 %, white above', () => {
    // The accent at 55 % over the dark background under the muted colour read 2.6:1.
    const fill = mixRgb(rgb(THEMES.dark['--accent']), 55, rgb(THEMES.dark['--bg']));
    expect(contrastRatio(rgb(THEMES.dark['--muted']), fill)).toBeLessThan(3);
    expect(contrastRatio(rgb(wellColors(THEMES.dark['--accent'], 55, THEMES.dark['--bg'])!.color), fill)).toBeGreaterThanOrEqual(4.5);
  });
});
