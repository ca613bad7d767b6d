// A small statistics library for group comparisons: descriptive figures,
// log-gamma (Lanczos), the regularised incomplete beta function by continued
// fraction, the p-values of Student's t and Fisher's F, Welch's t-test,
// one-way ANOVA and Holm's step-down adjustment. Everything is double
// precision, pure and computed on demand.

/** The levels at which p-values are judged and starred. */
export const SIGNIFICANCE_LEVELS = [0.05, 0.01, 0.001] as const;

export interface WelchResult {
  t: number;
  df: number;
  p: number;
  /** Mean of the first sample − mean of the second. */
  diff: number;
  /** Cohen's d on the pooled standard deviation. */
  d: number;
}

export interface AnovaResult {
  f: number;
  df1: number;
  df2: number;
  p: number;
  eta2: number;
}

export interface PairResult extends WelchResult {
  /** Group indices. */
  a: number;
  b: number;
  /** Holm-adjusted p over all listed pairs. */
  pAdj: number;
}

export function statsMean(values: readonly number[]): number {
  if (values.length === 0) return NaN;
  let sum = 0;
  for (const v of values) sum += v;
  return sum / values.length;
}

/** Sample variance, divisor n − 1; NaN below two values. */
export function statsVariance(values: readonly number[]): number {
  if (values.length < 2) return NaN;
  const mean = statsMean(values);
  let squares = 0;
  for (const v of values) squares += (v - mean) ** 2;
  return squares / (values.length - 1);
}

/** Sample standard deviation, divisor n − 1; NaN below two values. */
export function statsSd(values: readonly number[]): number {
  return Math.sqrt(statsVariance(values));
}

export function statsSem(values: readonly number[]): number {
  if (values.length < 2) return NaN;
  return statsSd(values) / Math.sqrt(values.length);
}

export function statsMedian(values: readonly number[]): number {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((x, y) => x - y);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 === 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

const LANCZOS = [
  0.9999999999998099, 676.5203681218851, -1259.1392167224028, 771.3234287776531, -176.6150291621406, 12.507343278686905,
  -0.13857109526572012, 9.984369578019572e-6, 1.5056327351493116e-7,
];

/** Natural logarithm of the gamma function (Lanczos, g = 7). */
export function logGamma(x: number): number {
  if (x < 0.5) return Math.log(Math.PI / Math.sin(Math.PI * x)) - logGamma(1 - x);
  const z = x - 1;
  let s = LANCZOS[0];
  for (let i = 1; i < 9; i++) s += LANCZOS[i] / (z + i);
  const t = z + 7.5;
  return 0.5 * Math.log(2 * Math.PI) + (z + 0.5) * Math.log(t) - t + Math.log(s);
}

const FLOOR = 1e-300;
const floored = (v: number): number => (Math.abs(v) < FLOOR ? FLOOR : v);

/** Continued fraction of the incomplete beta function (modified Lentz). */
export function betaContinuedFraction(a: number, b: number, x: number): number {
  const qab = a + b;
  const qap = a + 1;
  const qam = a - 1;
  let c = 1;
  let d = 1 / floored(1 - (qab * x) / qap);
  let h = d;
  for (let m = 1; m <= 300; m++) {
    const m2 = 2 * m;
    let aa = (m * (b - m) * x) / ((qam + m2) * (a + m2));
    d = 1 / floored(1 + aa * d);
    c = floored(1 + aa / c);
    h *= d * c;
    aa = (-(a + m) * (qab + m) * x) / ((a + m2) * (qap + m2));
    d = 1 / floored(1 + aa * d);
    c = floored(1 + aa / c);
    const del = d * c;
    h *= del;
    if (Math.abs(del - 1) < 3e-14) break;
  }
  return h;
}

/** Regularised incomplete beta function I_x(a, b). */
export function incompleteBeta(x: number, a: number, b: number): number {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  const bt = Math.exp(logGamma(a + b) - logGamma(a) - logGamma(b) + a * Math.log(x) + b * Math.log(1 - x));
  if (x < (a + 1) / (a + b + 2)) return (bt * betaContinuedFraction(a, b, x)) / a;
  return 1 - (bt * betaContinuedFraction(b, a, 1 - x)) / b;
}

/** Two-sided p of Student's t. */
export function tTestP(t: number, df: number): number {
  if (!Number.isFinite(t) || !(df > 0)) return NaN;
  return incompleteBeta(df / (df + t * t), df / 2, 0.5);
}

/** Upper-tail p of Fisher's F. */
export function fTestP(f: number, df1: number, df2: number): number {
  if (!Number.isFinite(f) || f < 0 || !(df1 > 0) || !(df2 > 0)) return NaN;
  return incompleteBeta(df2 / (df2 + df1 * f), df2 / 2, df1 / 2);
}

export function welchTTest(x: readonly number[], y: readonly number[]): WelchResult {
  const n = x.length;
  const m = y.length;
  const mx = statsMean(x);
  const my = statsMean(y);
  const v = statsVariance(x);
  const w = statsVariance(y);
  const diff = mx - my;
  const se2 = v / n + w / m;
  const pooled = Math.sqrt(((n - 1) * v + (m - 1) * w) / (n + m - 2));
  const d = pooled > 0 ? diff / pooled : NaN;
  if (n >= 2 && m >= 2 && se2 > 0) {
    const t = diff / Math.sqrt(se2);
    const df = se2 ** 2 / ((v / n) ** 2 / (n - 1) + (w / m) ** 2 / (m - 1));
    return { t, df, p: tTestP(t, df), diff, d };
  }
  let p = NaN;
  if (n >= 2 && m >= 2 && se2 === 0) p = mx === my ? 1 : 0;
  return { t: NaN, df: NaN, p, diff, d };
}

export function oneWayAnova(samples: readonly (readonly number[])[]): AnovaResult {
  const groups = samples.filter((s) => s.length > 0);
  const k = groups.length;
  const all = groups.flat();
  const N = all.length;
  const grand = statsMean(all);
  let ssb = 0;
  let ssw = 0;
  for (const g of groups) {
    const mean = statsMean(g);
    ssb += g.length * (mean - grand) ** 2;
    for (const v of g) ssw += (v - mean) ** 2;
  }
  const df1 = k - 1;
  const df2 = N - k;
  if (df1 < 1 || df2 < 1) return { f: NaN, df1, df2, p: NaN, eta2: NaN };
  const f = ssw > 0 ? ssb / df1 / (ssw / df2) : ssb > 0 ? Infinity : NaN;
  const p = f === Infinity ? 0 : fTestP(f, df1, df2);
  const eta2 = ssb + ssw > 0 ? ssb / (ssb + ssw) : NaN;
  return { f, df1, df2, p, eta2 };
}

/** Holm's step-down adjustment; values that are not finite stay NaN and do not count. */
export function holmAdjust(ps: readonly number[]): number[] {
  const order = ps
    .map((p, index) => ({ p, index }))
    .filter((e) => Number.isFinite(e.p))
    .sort((x, y) => x.p - y.p);
  const m = order.length;
  const adjusted = ps.map(() => NaN);
  let previous = 0;
  order.forEach((entry, r) => {
    previous = Math.min(1, Math.max(previous, (m - r) * entry.p));
    adjusted[entry.index] = previous;
  });
  return adjusted;
}

/** Welch's t over every pair (i < j), or over the pairs with the control as `b`; Holm over all listed pairs. */
export function pairwiseWelch(samples: readonly (readonly number[])[], control: number | null): PairResult[] {
  const pairs: [number, number][] = [];
  for (let i = 0; i < samples.length; i++) {
    for (let j = i + 1; j < samples.length; j++) {
      if (control === null) pairs.push([i, j]);
      else if (i === control) pairs.push([j, i]);
      else if (j === control) pairs.push([i, j]);
    }
  }
  const results = pairs.map(([a, b]) => ({ a, b, ...welchTTest(samples[a], samples[b]) }));
  const adjusted = holmAdjust(results.map((r) => r.p));
  return results.map((r, i) => ({ ...r, pAdj: adjusted[i] }));
}

function decimalComma(text: string): string {
  return text.replace('.', ',');
}

function sameSide(p: number, shown: number): boolean {
  return SIGNIFICANCE_LEVELS.every((level) => p < level === shown < level);
}

/**
 * "p = 0,045", "p = 0,50" or "p < 0,001". Three decimals below 0.1, two
 * above; where that rounding would carry p across a significance level
 * (0.0497 to 0,050 beside a "significant" verdict) more decimals are shown
 * until the printed value sits on the same side as p.
 */
export function formatP(p: number): string {
  if (!Number.isFinite(p)) return 'p = –';
  if (p < 0.001) return 'p < 0,001';
  const base = p < 0.1 ? 3 : 2;
  for (let digits = base; digits <= 10; digits++) {
    const text = p.toFixed(digits);
    if (sameSide(p, Number(text))) return `p = ${decimalComma(text)}`;
  }
  // Only values a hair below a level get here: cut the digits instead of rounding up.
  return `p = ${decimalComma((Math.floor(p * 1e10) / 1e10).toFixed(10))}`;
}

export function significanceStars(p: number): string {
  if (!Number.isFinite(p)) return '';
  if (p < 0.001) return '***';
  if (p < 0.01) return '**';
  if (p < 0.05) return '*';
  return 'ns';
}
