// Reads the program's style sheets for the colour pairs their texts are
// drawn in, and works out each pair's contrast in a theme, so that a test
// holds every text legible in both themes as the sheets change.
//
// What counts as a pair, rule by rule:
// - a rule that sets a text colour and a background: that text on that
//   background (a see-through background laid over each page surface, or
//   over the background of the rule it sits in, first);
// - a rule that sets a theme text colour alone: that text on every surface
//   a screen is built of (page, card, pop-up, hover, and the theme's soft
//   tints declared as backgrounds elsewhere), since it may sit on any; a
//   fixed colour (white on a picture's chip) on the chip an enclosing rule
//   ("A" of "A B") lays under it, else on the canvas colour;
// - the rule's own opacity dims its text over what it sits on;
// - a rule that dims inherited text (opacity below 1 with the colour
//   inherited or unset) must keep legible, once dimmed, the pairs of the
//   rules it sits in (the ".btn" family for ".btn .kbd"), or every pair
//   when it names none. Disabled controls, elements hidden until hovered,
//   and the rules named in `exempt` are left out.
import {
  compositeOver,
  contrastRatio,
  LARGE_TEXT_CONTRAST,
  parseHexRgba,
  TEXT_CONTRAST,
  type Rgb,
  type Rgba,
} from '../../ui/shell/colorContrast';

export interface CssRule {
  file: string;
  selector: string;
  decls: Record<string, string>;
}

/** The rules of one style sheet, @media blocks opened, @keyframes and @font-face left out. */
export function parseCssRules(file: string, text: string): CssRule[] {
  const src = text.replace(/\/\*[\s\S]*?\*\//g, '');
  const rules: CssRule[] = [];
  const walk = (from: number, to: number) => {
    let i = from;
    while (i < to) {
      const open = src.indexOf('{', i);
      if (open < 0 || open >= to) return;
      const prelude = src.slice(i, open).replace(/^[\s;]*(@import[^;]*;\s*)*/g, '').trim();
      const close = matchingBrace(src, open);
      if (prelude.startsWith('@media') || prelude.startsWith('@supports')) walk(open + 1, close);
      else if (!prelude.startsWith('@')) rules.push({ file, selector: prelude, decls: parseDeclarations(src.slice(open + 1, close)) });
      i = close + 1;
    }
  };
  walk(0, src.length);
  return rules;
}

function matchingBrace(src: string, open: number): number {
  let depth = 0;
  for (let i = open; i < src.length; i++) {
    if (src[i] === '{') depth++;
    else if (src[i] === '}' && --depth === 0) return i;
  }
  throw new Error('unbalanced braces');
}

/** Splits on `sep` outside parentheses and quotes. */
function splitTop(text: string, sep: string): string[] {
  const parts: string[] = [];
  let depth = 0;
  let quote = '';
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (quote) {
      if (ch === quote) quote = '';
    } else if (ch === '"' || ch === "'") quote = ch;
    else if (ch === '(') depth++;
    else if (ch === ')') depth--;
    else if (ch === sep && depth === 0) {
      parts.push(text.slice(start, i));
      start = i + 1;
    }
  }
  parts.push(text.slice(start));
  return parts;
}

function parseDeclarations(body: string): Record<string, string> {
  const decls: Record<string, string> = {};
  for (const part of splitTop(body, ';')) {
    const colon = part.indexOf(':');
    if (colon < 0) continue;
    const name = part.slice(0, colon).trim().toLowerCase();
    if (name) decls[name] = part.slice(colon + 1).replace(/!important/, '').trim();
  }
  return decls;
}

/** A theme's tokens and the custom properties that rules declare for their own use. */
export interface ColorScope {
  tokens: Record<string, string>;
  locals: Record<string, string>;
}

const NAMED: Record<string, Rgba> = {
  white: { rgb: [255, 255, 255], alpha: 1 },
  black: { rgb: [0, 0, 0], alpha: 1 },
  transparent: { rgb: [0, 0, 0], alpha: 0 },
};

/** A colour value as the web view reads it (hex, names, rgb(), var(), color-mix in sRGB), or null. */
export function resolveColor(value: string, scope: ColorScope, depth = 0): Rgba | null {
  const v = value.trim();
  if (depth > 8) return null;
  const hex = parseHexRgba(v);
  if (hex) return hex;
  const named = NAMED[v.toLowerCase()];
  if (named) return named;
  const fn = /^([a-z-]+)\((.*)\)$/is.exec(v);
  if (!fn) return null;
  const [, name, args] = fn;
  if (name === 'var') {
    const [ref, ...fallback] = splitTop(args, ',');
    const key = ref.trim();
    const found = scope.locals[key] ?? scope.tokens[key];
    if (found !== undefined) return resolveColor(found, scope, depth + 1);
    return fallback.length ? resolveColor(fallback.join(','), scope, depth + 1) : null;
  }
  if (name === 'rgb' || name === 'rgba') {
    const nums = args.split(/[\s,/]+/).filter(Boolean);
    if (nums.length < 3) return null;
    const alphaText = nums[3] ?? '1';
    const alpha = alphaText.endsWith('%') ? parseFloat(alphaText) / 100 : parseFloat(alphaText);
    return { rgb: [0, 1, 2].map((i) => parseFloat(nums[i])) as unknown as Rgb, alpha };
  }
  if (name === 'color-mix') {
    const [space, a, b] = splitTop(args, ',').map((s) => s.trim());
    if (space !== 'in srgb' || !a || !b) return null;
    const part = (text: string) => {
      const m = /^(.*?)(?:\s+([\d.]+)%)?$/.exec(text)!;
      return { color: resolveColor(m[1], scope, depth + 1), pct: m[2] === undefined ? null : parseFloat(m[2]) };
    };
    const first = part(a);
    const second = part(b);
    if (!first.color || !second.color) return null;
    const p = (first.pct ?? (second.pct === null ? 50 : 100 - second.pct)) / 100;
    // Premultiplied, as color-mix interpolates colours that are see-through.
    const alpha = first.color.alpha * p + second.color.alpha * (1 - p);
    if (alpha === 0) return { rgb: [0, 0, 0], alpha: 0 };
    const rgb = [0, 1, 2].map(
      (i) => (first.color!.rgb[i] * first.color!.alpha * p + second.color!.rgb[i] * second.color!.alpha * (1 - p)) / alpha,
    );
    return { rgb: rgb as unknown as Rgb, alpha };
  }
  return null;
}

/** The colour a `background` or `background-color` value paints, or null (images, gradients, none). */
export function backgroundColor(value: string, scope: ColorScope): Rgba | null {
  if (/gradient\(|url\(/.test(value)) return null;
  const whole = resolveColor(value, scope);
  if (whole) return whole;
  for (const token of splitTop(value, ' ')) {
    const c = resolveColor(token, scope);
    if (c) return c;
  }
  return null;
}

/** The custom properties of the rule whose selector list holds `selector`. */
export function themeTokens(rules: readonly CssRule[], selector: string): Record<string, string> {
  const rule = rules.find((r) => splitTop(r.selector, ',').some((s) => s.trim() === selector));
  if (!rule) throw new Error(`no rule for ${selector}`);
  return Object.fromEntries(Object.entries(rule.decls).filter(([k]) => k.startsWith('--')));
}

/** Custom properties that rules other than the theme's own declare. */
export function localProperties(rules: readonly CssRule[]): Record<string, string> {
  const locals: Record<string, string> = {};
  for (const r of rules) {
    if (r.selector.startsWith(':root')) continue;
    for (const [k, v] of Object.entries(r.decls)) if (k.startsWith('--') && !(k in locals)) locals[k] = v;
  }
  return locals;
}

export interface ContrastPair {
  /** Where the pair comes from: file, selector and the background's name. */
  where: string;
  ratio: number;
  needed: number;
}

/** The page surfaces any text in a theme colour may sit on. */
const SURFACE_TOKENS = ['--bg', '--card', '--pop', '--hover'];
/** The surfaces a see-through background is laid over. */
const BASE_TOKENS = ['--bg', '--card', '--pop'];

function isDisabledOrHidden(rule: CssRule): boolean {
  return /:disabled|\[disabled\]|aria-disabled/.test(rule.selector) || parseFloat(rule.decls.opacity ?? '1') === 0;
}

function neededFor(rule: CssRule): number {
  const size = parseFloat(rule.decls['font-size'] ?? '');
  const weight = rule.decls['font-weight'] === 'bold' ? 700 : parseFloat(rule.decls['font-weight'] ?? '400');
  return size >= 24 || (size >= 18.66 && weight >= 700) ? LARGE_TEXT_CONTRAST : TEXT_CONTRAST;
}

/** The selectors of a rule's list, blanks folded. */
function selectorsOf(rule: CssRule): string[] {
  return splitTop(rule.selector, ',').map((s) => s.trim().replace(/\s+/g, ' '));
}

/** "A B" → "A": the part before the last descendant step, or null. */
function ancestorOf(selector: string): string | null {
  const cut = selector.lastIndexOf(' ');
  return cut < 0 ? null : selector.slice(0, cut).trim();
}

export interface PairOptions {
  /** Selectors whose opacity dims no text (swatches, icons, outlines), or whose whole block is an inactive control. */
  exempt?: ReadonlySet<string>;
  /** Backgrounds that elements get from outside the sheets (inline styles), by selector. */
  placedOn?: Readonly<Record<string, readonly string[]>>;
  /** The rule whose background an element sits in when no descendant selector says so, by selector. */
  inside?: Readonly<Record<string, string>>;
}

interface Found {
  where: string;
  selectors: string[];
  text: Rgba;
  opacity: number;
  under: Rgb;
  needed: number;
}

type Surface = { name: string; rgb: Rgb };
type Background = { value: string; color: Rgba };

/** The theme's surfaces: the bases, every surface a themed text may sit on (with the soft tints rules lay on them), and the picture's. */
function themeSurfaces(rules: readonly CssRule[], scope: ColorScope): { bases: Surface[]; surfaces: Surface[]; picture: Surface[] } {
  const token = (name: string): Rgb => {
    const c = resolveColor(`var(${name})`, scope);
    if (!c || c.alpha !== 1) throw new Error(`${name} is not an opaque colour`);
    return c.rgb;
  };
  const named = (name: string) => ({ name, rgb: token(name) });
  const bases = BASE_TOKENS.map(named);
  const surfaces = SURFACE_TOKENS.map(named);
  // The theme's soft tints, wherever a rule lays one as a background.
  for (const r of rules) {
    const bg = r.decls.background ?? r.decls['background-color'];
    if (!bg || !bg.includes('var(') || r.decls.color) continue;
    const c = backgroundColor(bg, scope);
    if (!c || c.alpha === 0 || c.alpha === 1) continue;
    for (const base of bases) surfaces.push({ name: `${bg} over ${base.name}`, rgb: compositeOver(c, base.rgb) });
  }
  return { bases, surfaces, picture: [named('--canvas')] };
}

/** A rule's own background, when it lays one. */
function ownBackground(rule: CssRule, scope: ColorScope): Background | null {
  const value = rule.decls.background ?? rule.decls['background-color'];
  const c = value ? backgroundColor(value, scope) : null;
  return c && c.alpha > 0 ? { value: value!, color: c } : null;
}

/** A background over each of `under` (once, when it is opaque). */
function layered(bg: Background, under: Surface[]): Surface[] {
  return bg.color.alpha === 1
    ? [{ name: bg.value, rgb: bg.color.rgb }]
    : under.map((b) => ({ name: `${bg.value} over ${b.name}`, rgb: compositeOver(bg.color, b.rgb) }));
}

/** What an enclosing rule named by `selector`'s ancestor step lays under it. */
function enclosing(rules: readonly CssRule[], scope: ColorScope, selector: string, options: PairOptions): Background | null {
  const outer = options.inside?.[selector] ?? ancestorOf(selector);
  if (!outer) return null;
  const rule = rules.find((r) => selectorsOf(r).includes(outer) && ownBackground(r, scope));
  return rule ? ownBackground(rule, scope) : null;
}

/**
 * The text colours of `rules` on what lies under them, and the rules that
 * only dim what they inherit.
 */
function textsOnSurfaces(
  rules: readonly CssRule[],
  scope: ColorScope,
  options: PairOptions,
): { found: Found[]; dimmers: { rule: CssRule; opacity: number }[] } {
  const exempt = options.exempt ?? new Set<string>();
  const placedOn = options.placedOn ?? {};
  const { bases, surfaces, picture } = themeSurfaces(rules, scope);
  const found: Found[] = [];
  const dimmers: { rule: CssRule; opacity: number }[] = [];
  for (const rule of rules) {
    if (isDisabledOrHidden(rule)) continue;
    const opacity = parseFloat(rule.decls.opacity ?? '1');
    const colorValue = rule.decls.color;
    const text = colorValue ? resolveColor(colorValue, scope) : null;
    if (!text) {
      if (opacity < 1 && !exempt.has(rule.selector.replace(/\s+/g, ' '))) dimmers.push({ rule, opacity });
      continue;
    }
    const selectors = selectorsOf(rule);
    const needed = neededFor(rule);
    const fixedColour = !colorValue!.includes('var(');
    for (const selector of selectors) {
      const placed = placedOn[selector];
      const outer = enclosing(rules, scope, selector, options);
      const context = fixedColour ? (outer ? layered(outer, picture) : picture) : outer ? layered(outer, bases) : surfaces;
      const own = ownBackground(rule, scope);
      const under = own
        ? layered(own, context === surfaces ? bases : context)
        : placed
          ? placed.map((v) => {
              const c = resolveColor(v, scope);
              if (!c) throw new Error(`${selector}: cannot read ${v}`);
              return { name: v, rgb: compositeOver(c, context[0].rgb) };
            })
          : context;
      for (const s of under) found.push({ where: `${rule.file} ${selector} on ${s.name}`, selectors, text, opacity, under: s.rgb, needed });
    }
  }
  return { found, dimmers };
}

/**
 * Inherited text dimmed: the pairs of the enclosing rule's family (".btn"
 * for ".btn .kbd": .btn, .btn-primary, …), or every pair when no rule of
 * that family sets a colour, dimmed again, must still read.
 */
function dimmedPairs(dimmers: { rule: CssRule; opacity: number }[], found: Found[]): ContrastPair[] {
  const pairs: ContrastPair[] = [];
  for (const { rule, opacity } of dimmers) {
    for (const selector of selectorsOf(rule)) {
      const outer = ancestorOf(selector);
      const family = outer ? found.filter((p) => p.selectors.some((s) => s.split(/[\s>+~]/)[0].startsWith(outer))) : [];
      for (const p of family.length > 0 ? family : found) {
        pairs.push({
          where: `${rule.file} ${selector} (opacity ${opacity}) over ${p.where}`,
          ratio: contrastRatio(compositeOver(p.text, p.under, p.opacity * opacity), p.under),
          needed: p.needed,
        });
      }
    }
  }
  return pairs;
}

/**
 * Every text colour pair of `rules` in the theme whose tokens are `tokens`,
 * with its contrast. A text drawn in a theme colour sits on the page's
 * surfaces; one drawn in a fixed colour sits on pictures (the canvas
 * colour) or on the chip an enclosing rule lays under it.
 */
export function textContrastPairs(rules: readonly CssRule[], tokens: Record<string, string>, options: PairOptions = {}): ContrastPair[] {
  const scope: ColorScope = { tokens, locals: localProperties(rules) };
  const { found, dimmers } = textsOnSurfaces(rules, scope, options);
  const pairs: ContrastPair[] = found.map((p) => ({
    where: p.where,
    ratio: contrastRatio(compositeOver(p.text, p.under, p.opacity), p.under),
    needed: p.needed,
  }));
  return [...pairs, ...dimmedPairs(dimmers, found)];
}
