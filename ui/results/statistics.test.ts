import { describe, expect, it } from 'vitest';
import {
  betaContinuedFraction,
  fTestP,
  formatP,
  holmAdjust,
  incompleteBeta,
  logGamma,
  oneWayAnova,
  pairwiseWelch,
  significanceStars,
  statsMean,
  statsMedian,
  statsSd,
  statsSem,
  statsVariance,
  tTestP,
  welchTTest,
} from './statistics';

// Reference values were computed once with SciPy 1.10.1 (Debian's
// python3-scipy) and statsmodels 0.13.5 (python3-statsmodels) and are written
// here as numbers; the tests do not need either package.

/** Within 1e-9, and for tiny values also within a relative 1e-7. */
function expectNear(actual: number, expected: number, tolerance = 1e-9): void {
  expect(Math.abs(actual - expected)).toBeLessThanOrEqual(tolerance);
  if (expected !== 0 && Math.abs(expected) < 1e-3) expect(Math.abs(actual / expected - 1)).toBeLessThanOrEqual(1e-7);
}

/** toBeCloseTo that also accepts NaN for NaN. */
function expectClose(actual: number, expected: number): void {
  if (Number.isNaN(expected)) expect(actual).toBeNaN();
  else expect(actual).toBeCloseTo(expected, 12);
}

describe('descriptive figures', () => {
  it.each([
    ['empty', [], NaN, NaN, NaN, NaN],
    ['one value', [7], 7, NaN, NaN, 7],
    ['even count', [4, 1, 3, 2], 2.5, Math.sqrt(5 / 3), Math.sqrt(5 / 3) / 2, 2.5],
    ['odd count', [9, 1, 5], 5, 4, 4 / Math.sqrt(3), 5],
  ])('%s', (_name, values, mean, sd, sem, median) => {
    expectClose(statsMean(values), mean);
    expectClose(statsSd(values), sd);
    expectClose(statsSem(values), sem);
    expectClose(statsMedian(values), median);
    expectClose(statsVariance(values), sd * sd);
  });

  it('sorts a copy for the median and leaves the input alone', () => {
    const values = [10, 2, 33, 4];
    expect(statsMedian(values)).toBe(7);
    expect(values).toEqual([10, 2, 33, 4]);
  });
});

describe('special functions', () => {
  // scipy.special.gammaln(x)
  it.each([
    [0.1, 2.252712651734206],
    [0.3, 1.0957979948180756],
    [0.5, 0.5723649429247],
    [1, 0],
    [1.5, -0.12078223763524526],
    [2, 0],
    [3.7, 1.428072326665388],
    [10, 12.801827480081469],
    [57.25, 173.36191283062726],
    [171.5, 709.1431630309283],
  ])('logGamma(%s)', (x, expected) => {
    expect(Math.abs(logGamma(x) - expected)).toBeLessThanOrEqual(1e-12 * Math.max(1, Math.abs(expected)));
  });

  it('gives ln √π at one half', () => {
    expect(logGamma(0.5)).toBeCloseTo(Math.log(Math.sqrt(Math.PI)), 12);
  });

  // scipy.special.betainc(a, b, x)
  it.each([
    [0.2, 2, 3, 0.18080000000000004],
    [0.9, 0.5, 0.5, 0.7951672353008662],
    [0.5, 10, 10, 0.5000000000000002],
    [0.01, 2.5, 0.5, 3.4075027649461733e-6],
    [0.999, 30, 2, 0.9995438962809783],
    [0.35, 1, 1, 0.35],
    [0.7, 150, 80, 0.9388403319490176],
  ])('incompleteBeta(%s, %s, %s)', (x, a, b, expected) => {
    expectNear(incompleteBeta(x, a, b), expected);
  });

  it('clamps the incomplete beta outside 0..1', () => {
    expect(incompleteBeta(0, 2, 3)).toBe(0);
    expect(incompleteBeta(-1, 2, 3)).toBe(0);
    expect(incompleteBeta(1, 2, 3)).toBe(1);
    expect(incompleteBeta(5, 2, 3)).toBe(1);
  });

  it('agrees with the closed form of I_x(1, b) = 1 − (1 − x)^b through the continued fraction', () => {
    const x = 0.3;
    const b = 4;
    // I_x(1, b) = x(1−x)^b · cf / (1 · B(1, b)) with B(1, b) = 1/b.
    expect(x * (1 - x) ** b * b * betaContinuedFraction(1, b, x)).toBeCloseTo(1 - (1 - x) ** b, 12);
  });
});

describe('tTestP and fTestP', () => {
  // 2 * scipy.stats.t.sf(|t|, df)
  it.each([
    [2.5, 7, 0.040992218585752874],
    [0.3, 3.7, 0.7802674871314623],
    [-4.1, 12.25, 0.001412109592967205],
    [10, 2, 0.009852457023325692],
    [1.96, 1000, 0.05027318495574871],
    [0, 5, 1],
    [40, 30, 1.3726045194406362e-27],
  ])('t = %s, df = %s', (t, df, expected) => {
    expectNear(tTestP(t, df), expected);
  });

  it.each([
    [Infinity, 5],
    [NaN, 5],
    [2, 0],
    [2, -1],
    [2, NaN],
  ])('t = %s, df = %s is NaN', (t, df) => {
    expect(tTestP(t, df)).toBeNaN();
  });

  // scipy.stats.f.sf(F, df1, df2)
  it.each([
    [3.2, 2, 12, 0.07694502378406361],
    [0.5, 3, 20, 0.6865186128364029],
    [25, 1, 4, 0.007490433881274524],
    [1, 4.5, 7.25, 0.47307689567543115],
    [100, 2, 30, 5.3814744232917674e-14],
  ])('F = %s, df = %s, %s', (f, df1, df2, expected) => {
    expectNear(fTestP(f, df1, df2), expected);
  });

  it.each([
    [Infinity, 2, 3],
    [-0.1, 2, 3],
    [1, 0, 3],
    [1, 2, 0],
  ])('F = %s, df = %s, %s is NaN', (f, df1, df2) => {
    expect(fTestP(f, df1, df2)).toBeNaN();
  });
});

describe('welchTTest', () => {
  // t and p: scipy.stats.ttest_ind(x, y, equal_var=False); df by the
  // Welch–Satterthwaite formula; d on the pooled SD, both with numpy.
  it.each([
    [
      'unequal variances and sizes',
      [12.1, 14.3, 9.8, 11.0, 13.7],
      [18.2, 22.9, 15.1, 25.4, 19.9, 30.2, 16.8, 21.0],
      -4.677596418407748,
      9.692962173638318,
      0.0009468771865252163,
      -2.2102184632396966,
    ],
    ['no real difference', [3.1, 2.9, 3.4, 3.0], [3.2, 3.6, 2.7, 3.3, 3.9, 2.5], -0.4140393356054111, 7.0754716981132075, 0.6911084646432251, -0.22792115291927514],
    [
      'a very large difference',
      [101.0, 99.5, 100.2, 100.9, 99.8, 100.4],
      [80.1, 79.4, 81.0, 80.7, 79.9, 80.3, 80.0],
      63.989811266684775,
      10.193596425912109,
      1.289930540925633e-14,
      35.942905306339156,
    ],
    ['one sample without spread', [5, 5, 5], [6.0, 7.5, 9.1, 6.4], -3.2447798364719675, 3, 0.04767776690771471, -2.0944963781275927],
    ['two values each', [1, 2], [10, 14], -5.093248125762992, 1.1245136186770428, 0.10337700379948067, -5.093248125762992],
  ])('%s', (_name, x, y, t, df, p, d) => {
    const r = welchTTest(x, y);
    expect(r.t).toBeCloseTo(t, 9);
    expect(r.df).toBeCloseTo(df, 9);
    expectNear(r.p, p);
    expect(r.d).toBeCloseTo(d, 9);
    expect(r.diff).toBeCloseTo(statsMean(x) - statsMean(y), 12);
  });

  it('answers the zero-variance branches', () => {
    // SciPy gives p 0 for 5,5,5 against 6,6,6 and NaN for equal constants;
    // here equal constant samples are "no difference", p 1.
    const same = welchTTest([5, 5, 5], [5, 5, 5]);
    expect(same.t).toBeNaN();
    expect(same.df).toBeNaN();
    expect(same.p).toBe(1);
    expect(same.d).toBeNaN();
    const differ = welchTTest([5, 5, 5], [6, 6, 6]);
    expect(differ.p).toBe(0);
    expect(differ.t).toBeNaN();
    expect(differ.diff).toBe(-1);
    expect(differ.d).toBeNaN();
  });

  it.each([
    ['one value', [4], [1, 2, 3]],
    ['one value each', [4], [1]],
    ['an empty sample', [], [1, 2, 3]],
  ])('gives NaN with %s', (_name, x, y) => {
    const r = welchTTest(x, y);
    expect([r.t, r.df, r.p, r.d]).toEqual([NaN, NaN, NaN, NaN]);
  });
});

describe('oneWayAnova', () => {
  // F and p: scipy.stats.f_oneway(*groups); eta² = SSB / (SSB + SSW) with numpy.
  it.each([
    ['three groups', [[4.2, 5.1, 3.9, 4.8], [6.3, 7.1, 5.9, 6.8, 7.4], [5.0, 4.6, 5.8]], 16.70962982832619, 2, 9, 0.0009333776818912978, 0.787832223550168],
    [
      'four groups, strong effect',
      [[10.0, 10.2, 9.9, 10.1], [12.0, 12.3, 11.8, 12.1], [15.1, 14.9, 15.2, 15.0], [11.0, 11.1]],
      761.9047619047408,
      3,
      10,
      4.237545718033066e-12,
      0.9956440572495333,
    ],
    ['three groups, no effect', [[1, 2, 3, 4], [2, 3, 1, 4, 2], [3, 1, 2]], 0.17213114754098363, 2, 9, 0.8445759288599956, 0.03684210526315789],
  ])('%s', (_name, groups, f, df1, df2, p, eta2) => {
    const r = oneWayAnova(groups);
    expect(r.f / f).toBeCloseTo(1, 9);
    expect([r.df1, r.df2]).toEqual([df1, df2]);
    expectNear(r.p, p);
    expect(r.eta2).toBeCloseTo(eta2, 12);
  });

  it('drops empty samples before counting groups', () => {
    const r = oneWayAnova([[4.2, 5.1, 3.9, 4.8], [], [6.3, 7.1, 5.9, 6.8, 7.4], [5.0, 4.6, 5.8]]);
    expect([r.df1, r.df2]).toEqual([2, 9]);
    expectNear(r.p, 0.0009333776818912978);
  });

  it('answers the zero-variance branches', () => {
    // scipy.stats.f_oneway: inf and p 0 for constant different groups, NaN for constant equal ones.
    const differ = oneWayAnova([[2, 2, 2], [3, 3], [4, 4, 4]]);
    expect(differ.f).toBe(Infinity);
    expect(differ.p).toBe(0);
    expect(differ.eta2).toBe(1);
    const same = oneWayAnova([[2, 2, 2], [2, 2], [2, 2, 2]]);
    expect([same.f, same.p, same.eta2]).toEqual([NaN, NaN, NaN]);
  });

  it('gives NaN without enough groups or values but still reports the degrees of freedom', () => {
    expect(oneWayAnova([[1, 2, 3]])).toEqual({ f: NaN, df1: 0, df2: 2, p: NaN, eta2: NaN });
    expect(oneWayAnova([[1], [2], [3]])).toEqual({ f: NaN, df1: 2, df2: 0, p: NaN, eta2: NaN });
    expect(oneWayAnova([])).toMatchObject({ df1: -1, df2: 0, p: NaN });
  });
});

describe('holmAdjust', () => {
  // statsmodels.stats.multitest.multipletests(p, method='holm') over the
  // finite values, NaN put back in its place.
  it.each([
    ['three values', [0.01, 0.04, 0.03], [0.03, 0.06, 0.06]],
    ['ties and NaN', [0.02, 0.02, 0.04, NaN, 0.5, 0.001, 0.02], [0.1, 0.1, 0.1, NaN, 0.5, 0.006, 0.1]],
    ['all tied', [0.3, 0.3, 0.3], [0.8999999999999999, 0.8999999999999999, 0.8999999999999999]],
    ['capped at 1', [0.9, NaN, 0.6], [1, NaN, 1]],
    ['infinite input', [Infinity, 0.01], [NaN, 0.01]],
    ['empty', [], []],
  ])('%s', (_name, ps, expected) => {
    const adjusted = holmAdjust(ps);
    expect(adjusted).toHaveLength(expected.length);
    adjusted.forEach((v, i) => (Number.isNaN(expected[i]) ? expect(v).toBeNaN() : expectNear(v, expected[i], 1e-12)));
  });
});

describe('pairwiseWelch', () => {
  const groups = [
    [4.2, 5.1, 3.9, 4.8],
    [6.3, 7.1, 5.9, 6.8, 7.4],
    [5.0, 4.6, 5.8],
  ];

  it('tests every pair in nested order and adjusts over all of them', () => {
    const pairs = pairwiseWelch(groups, null);
    expect(pairs.map((p) => [p.a, p.b])).toEqual([
      [0, 1],
      [0, 2],
      [1, 2],
    ]);
    const adjusted = holmAdjust(pairs.map((p) => p.p));
    pairs.forEach((p, i) => {
      expect(p).toMatchObject(welchTTest(groups[p.a], groups[p.b]));
      expect(p.pAdj).toBe(adjusted[i]);
    });
  });

  it('with a control, tests only the pairs with it, each written as other against control', () => {
    const pairs = pairwiseWelch(groups, 1);
    expect(pairs.map((p) => [p.a, p.b])).toEqual([
      [0, 1],
      [2, 1],
    ]);
    expect(pairs[1].diff).toBeCloseTo(statsMean(groups[2]) - statsMean(groups[1]), 12);
    const adjusted = holmAdjust(pairs.map((p) => p.p));
    expect(pairs.map((p) => p.pAdj)).toEqual(adjusted);
    expect(pairwiseWelch(groups, 2).map((p) => [p.a, p.b])).toEqual([
      [0, 2],
      [1, 2],
    ]);
  });
});

describe('formatP and significanceStars', () => {
  it.each([
    [NaN, 'p = –', ''],
    [Infinity, 'p = –', ''],
    [0.0000123, 'p < 0,001', '***'],
    [0.001, 'p = 0,001', '**'],
    [0.0449, 'p = 0,045', '*'],
    [0.0999, 'p = 0,100', 'ns'],
    [0.5, 'p = 0,50', 'ns'],
    [1, 'p = 1,00', 'ns'],
    [0.12345, 'p = 0,12', 'ns'],
    [0.05, 'p = 0,050', 'ns'],
    [0.0503, 'p = 0,050', 'ns'],
  ])('%s → %s %s', (p, text, stars) => {
    expect(formatP(p)).toBe(text);
    expect(significanceStars(p)).toBe(stars);
  });

  // Three decimals would print these on the other side of the level they
  // are judged against ("p = 0,050" beside "es significativa").
  it.each([
    [0.0497, 'p = 0,0497', '*'],
    [0.04996, 'p = 0,04996', '*'],
    [0.00996, 'p = 0,00996', '**'],
    [0.0499999999999, 'p = 0,0499999999', '*'],
  ])('%s is printed below its level: %s', (p, text, stars) => {
    expect(formatP(p)).toBe(text);
    expect(significanceStars(p)).toBe(stars);
    const shown = Number(text.replace('p = ', '').replace(',', '.'));
    for (const level of [0.05, 0.01, 0.001]) expect(shown < level).toBe(p < level);
  });

  it('prints every p on the side of 0.05 it is judged on, over a fine sweep', () => {
    for (let i = 0; i <= 20000; i++) {
      const p = 0.0005 + i * 0.0000061;
      const text = formatP(p);
      const shown = text.startsWith('p < ') ? 0 : Number(text.slice(4).replace(',', '.'));
      for (const level of [0.05, 0.01, 0.001]) expect(shown < level, `${p} → ${text}`).toBe(p < level);
    }
  });
});
