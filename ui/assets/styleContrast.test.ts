// Every text the style sheets colour reads at 4.5:1 or more (large text
// 3:1) in both themes, computed from the sheets themselves: each text
// colour against the backgrounds it sits on, opacity and alpha composed.
// The reader of the sheets is tested first, so that a pass means something.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';
import { LABEL_COLORS } from '../project/model';
import {
  parseCssRules,
  resolveColor,
  textContrastPairs,
  themeTokens,
  type ColorScope,
  type CssRule,
  type PairOptions,
} from '../../tests/ui/styleContrast';

const UI = join(__dirname, '..');

function cssFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return cssFiles(path);
    return name.endsWith('.css') ? [path] : [];
  });
}

// Screens also colour text from their code (status words such as "Listo" in
// the success colour, inline styles): each of these tokens must read on
// every surface, whichever rule uses it.
const TEXT_TOKENS = ['--text', '--muted', '--faint', '--accent', '--ok', '--warn', '--danger'];
const RULES: CssRule[] = [
  ...cssFiles(UI).flatMap((f) => parseCssRules(relative(UI, f), readFileSync(f, 'utf8'))),
  ...TEXT_TOKENS.map((t) => ({ file: 'code', selector: `text in ${t}`, decls: { color: `var(${t})` } })),
];
const THEMES = {
  dark: themeTokens(RULES, ":root[data-theme='dark']"),
  light: themeTokens(RULES, ":root[data-theme='light']"),
};

const OPTIONS: PairOptions = {
  exempt: new Set([
    '.disp-channel-hidden .disp-swatch', // a colour swatch of a hidden channel, no text
    '.export-button-chevron', // an icon beside the label
    '.example-outline', // the outline of a box drawn on a picture
    '.local-model-card.is-off', // shown only outside the desktop app, every control in it disabled
  ]),
  // Mark tags take the colour of their label from the page.
  placedOn: { '.image-canvas-tag': LABEL_COLORS },
  // The current step's badge sits in the active step's tinted row.
  inside: { '.step-badge-active': '.sidebar-item.active' },
};

function failures(tokens: Record<string, string>, rules: readonly CssRule[] = RULES, options = OPTIONS): string[] {
  return textContrastPairs(rules, tokens, options)
    .filter((p) => p.ratio < p.needed)
    .map((p) => `${p.ratio.toFixed(2)}:1 < ${p.needed}:1  ${p.where.replace(/\s+/g, ' ')}`);
}

describe('style sheet contrast', () => {
  it.each(Object.entries(THEMES))('every text reads at 4.5:1 (large text 3:1) in the %s theme', (_, tokens) => {
    const pairs = textContrastPairs(RULES, tokens, OPTIONS);
    // The sheets were read: hundreds of rules give thousands of pairs.
    expect(pairs.length).toBeGreaterThan(1000);
    expect(failures(tokens)).toEqual([]);
  });

  // The palette the window showed, as measured from its pixels: the check
  // must find each of those faults again.
  const EARLIER: Record<'dark' | 'light', Record<string, string>> = {
    dark: { ...THEMES.dark, '--muted': '#9a9a9a', '--faint': '#8a8a8a', '--accent': '#4d8df5', '--accent-fill': '#4d8df5' },
    light: {
      ...THEMES.light,
      '--muted': '#66748a',
      '--faint': '#768296',
      '--accent': '#2e74f0',
      '--accent-fill': '#2e74f0',
      '--ok': '#22a06b',
      '--warn': '#b7791f',
      '--danger': '#d64545',
    },
  };
  it.each([
    ['dark', 'assets/styles.css .btn-primary on var(--accent-fill)'],
    ['light', 'assets/styles.css .btn-primary on var(--accent-fill)'],
    ['light', 'assets/styles.css .faint on --card'],
    ['light', 'app/sidebar/sidebar.css .sidebar-heading on --bg'],
    ['dark', 'assets/styles.css .kbd on --hover'],
    ['light', 'code text in --ok on --bg'],
    ['light', 'code text in --warn on --bg'],
    ['light', 'code text in --danger on --bg'],
    ['light', 'code text in --muted on var(--danger-soft) over --card'],
  ] as const)('finds the earlier %s palette failing at %s', (theme, where) => {
    const found = failures(EARLIER[theme]);
    expect(found.some((f) => f.endsWith(where))).toBe(true);
  });

  // Small sheets over the dark theme's tokens: which pairs the check finds failing.
  it.each([
    ['white on a light accent fill', '.b { background: #4d8df5; color: #fff; }', '.b on #4d8df5'],
    ['white on a darker fill', '.b { background: #1d4ed8; color: #fff; }', null],
    [
      'a key hint dimmed inside a primary button',
      '.btn-primary { background: #1d4ed8; color: #fff; } .btn .kbd { color: inherit; opacity: 0.6; }',
      '.btn .kbd (opacity 0.6) over t.css .btn-primary',
    ],
    ['a key hint at full strength', '.btn-primary { background: #1d4ed8; color: #fff; } .btn .kbd { color: inherit; }', null],
    ['a text with its own opacity', '.n { color: var(--text); opacity: 0.3; }', '.n on --bg'],
    ['grey text alone', '.m { color: #555; }', '.m on --canvas'],
    ['grey theme text on the page', '.m { color: var(--muted); }', null],
    ['a theme text on a tint laid elsewhere', '.w { background: var(--warn-soft); } .m { color: var(--dim); }', '.m on var(--warn-soft) over --pop'],
    ['the same text without the tint', '.m { color: var(--dim); }', null],
    ['large text needs 3:1', '.h { color: #666; font-size: 24px; }', null],
    ['small text needs 4.5:1', '.h { color: #666; font-size: 13px; }', '.h on --canvas'],
    ['a disabled control is left out', '.c:disabled { color: #222; }', null],
    ['a fixed colour on a chip an enclosing rule lays', '.chip { background: #ffffffe6; } .chip .t { color: #111; }', null],
    ['a fixed colour on the picture', '.t { color: #111; }', '.t on --canvas'],
    ['text half see-through', '.t { color: #ffffff40; }', '.t on --canvas'],
    ['a text colour mixed toward the text', '.x { --lbl: color-mix(in srgb, var(--dim) 40%, var(--text)); } .l { color: var(--lbl); }', null],
  ] as const)('%s', (_, sheet, failing) => {
    const tokens = { ...THEMES.dark, '--dim': '#9a9a9a' };
    const found = failures(tokens, parseCssRules('t.css', sheet), {});
    if (failing === null) expect(found).toEqual([]);
    else expect(found.some((f) => f.includes(failing))).toBe(true);
  });

  it('lays a tinted badge over the tinted row it sits in', () => {
    const rules = parseCssRules('t.css', '.row { background: var(--accent-soft); } .badge { background: var(--accent-soft); color: var(--accent); }');
    const badge = (options: PairOptions) => textContrastPairs(rules, THEMES.dark, options).filter((p) => p.where.includes('.badge'));
    const alone = badge({});
    const inside = badge({ inside: { '.badge': '.row' } });
    expect(alone.every((p) => !p.where.includes('over var(--accent-soft) over'))).toBe(true);
    expect(inside.every((p) => p.where.includes('var(--accent-soft) over var(--accent-soft) over'))).toBe(true);
    // Two tints lie closer to the accent than one: the text stands out less.
    expect(Math.min(...inside.map((p) => p.ratio))).toBeLessThan(Math.min(...alone.map((p) => p.ratio)));
  });

  it.each([
    ['#abc', { rgb: [170, 187, 204], alpha: 1 }],
    ['#00000080', { rgb: [0, 0, 0], alpha: 128 / 255 }],
    ['white', { rgb: [255, 255, 255], alpha: 1 }],
    ['rgb(0 0 0 / 45%)', { rgb: [0, 0, 0], alpha: 0.45 }],
    ['rgba(10, 20, 30, 0.7)', { rgb: [10, 20, 30], alpha: 0.7 }],
    ['var(--a)', { rgb: [255, 0, 0], alpha: 1 }],
    ['var(--missing, #00f)', { rgb: [0, 0, 255], alpha: 1 }],
    ['var(--chained)', { rgb: [255, 0, 0], alpha: 1 }],
    ['color-mix(in srgb, #ff0000 25%, #0000ff)', { rgb: [63.75, 0, 191.25], alpha: 1 }],
    ['color-mix(in srgb, var(--a) 95%, transparent)', { rgb: [255, 0, 0], alpha: 0.95 }],
    ['color-mix(in srgb, #ff0000, #0000ff 75%)', { rgb: [63.75, 0, 191.25], alpha: 1 }],
    ['linear-gradient(#000, #fff)', null],
    ['currentColor', null],
  ] as const)('reads %s', (value, expected) => {
    const scope: ColorScope = { tokens: { '--a': '#f00' }, locals: { '--chained': 'var(--a)' } };
    const got = resolveColor(value, scope);
    if (expected === null) expect(got).toBeNull();
    else {
      expect(got!.rgb.map((v) => Math.round(v * 100) / 100)).toEqual(expected.rgb);
      expect(got!.alpha).toBeCloseTo(expected.alpha, 6);
    }
  });

  it('reads rules through comments, @media blocks and data addresses, leaving out key frames', () => {
    const rules = parseCssRules(
      'a.css',
      `@import './b.css';
      /* .gone { color: red } */
      .a { color: var(--text); background: url("data:image/svg+xml;utf8,<svg/>") no-repeat; }
      @media (max-width: 900px) { .b, .c { color: #fff; } }
      @keyframes spin { from { opacity: 0; } to { opacity: 1; } }
      .d { opacity: 0.5 }`,
    );
    expect(rules.map((r) => r.selector)).toEqual(['.a', '.b, .c', '.d']);
    expect(rules[0].decls.background).toBe('url("data:image/svg+xml;utf8,<svg/>") no-repeat');
    expect(rules[2].decls).toEqual({ opacity: '0.5' });
  });
});
