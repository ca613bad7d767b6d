// Seeded property runs of the page's readers of outside data (model replies,
// stored documents, imported tables). The unit tests run a fixed number of
// cases from a fixed seed; `scripts/fuzz.sh` sets QUORVEL_FUZZ_SECONDS to run
// each property for that long from a fresh seed, and QUORVEL_FUZZ_REPORT to a
// file where each property adds how many inputs it ran.

import fc from 'fast-check';
import { readFileSync, writeFileSync } from 'node:fs';

const env = typeof process !== 'undefined' ? process.env : {};
const fuzzSeconds = Number(env.QUORVEL_FUZZ_SECONDS ?? 0);
const report = env.QUORVEL_FUZZ_REPORT;

/** Whether this run is a long fuzzing run rather than the unit tests. */
export const longRun = Number.isFinite(fuzzSeconds) && fuzzSeconds > 0;

/** The vitest time limit of a property test: generous in a long run. */
export const fuzzTestTimeout = longRun ? fuzzSeconds * 1000 + 120_000 : 60_000;

function addToReport(name: string, runs: number): void {
  if (!report) return;
  let counts: Record<string, number> = {};
  try {
    counts = JSON.parse(readFileSync(report, 'utf8')) as Record<string, number>;
  } catch {
    counts = {};
  }
  counts[name] = (counts[name] ?? 0) + runs;
  writeFileSync(report, JSON.stringify(counts));
}

export interface FuzzOptions {
  /** Inputs of the unit tests' run. */
  runs?: number;
  /** The unit tests' fixed seed. */
  seed?: number;
  /** The part of a long run's time this property takes (a cheap companion of a reader's main property takes less). */
  share?: number;
}

/**
 * Runs `check` on inputs drawn from `input`: `runs` of them from `seed` in
 * the unit tests, or as many as fit in the long run's time from fresh seeds
 * (printed with any failure by fast-check, to replay it). A failing input is
 * shrunk and thrown with its seed and path.
 */
export function fuzzProperty<T>(name: string, input: fc.Arbitrary<T>, check: (value: T) => void, options: FuzzOptions = {}): void {
  const { runs = 2000, seed = 20261217, share = 1 } = options;
  let count = 0;
  const property = fc.property(input, (value) => {
    count++;
    check(value);
  });
  try {
    if (longRun) {
      // The time is split over four asserts with seeds of their own, so a
      // long run does not repeat the unit tests' inputs.
      const slice = (fuzzSeconds * share) / 4;
      for (let i = 0; i < 4; i++) {
        fc.assert(property, {
          seed: Date.now() ^ (i * 0x9e3779b9),
          numRuns: Number.MAX_SAFE_INTEGER,
          interruptAfterTimeLimit: slice * 1000,
          markInterruptAsFailure: false,
        });
      }
    } else {
      fc.assert(property, { seed, numRuns: runs });
    }
  } finally {
    addToReport(name, count);
  }
}

export interface Edit {
  kind: 'insert' | 'delete' | 'duplicate' | 'replace' | 'swap';
  at: number;
  length: number;
  token: number;
  char: string;
}

const editArbitrary: fc.Arbitrary<Edit> = fc.record({
  kind: fc.constantFrom<Edit['kind']>('insert', 'delete', 'duplicate', 'replace', 'swap'),
  at: fc.double({ min: 0, max: 1, noNaN: true }),
  length: fc.nat({ max: 24 }),
  token: fc.nat(),
  char: fc.string({ unit: 'binary', minLength: 1, maxLength: 1 }),
});

/** `text` with `edits` applied: tokens inserted, ranges removed, repeated or moved, characters changed. */
export function applyEdits(text: string, edits: readonly Edit[], tokens: readonly string[]): string {
  let out = text;
  for (const edit of edits) {
    const at = Math.floor(edit.at * (out.length + 1));
    const end = Math.min(out.length, at + edit.length);
    switch (edit.kind) {
      case 'insert':
        out = out.slice(0, at) + (tokens.length > 0 ? tokens[edit.token % tokens.length] : edit.char) + out.slice(at);
        break;
      case 'delete':
        out = out.slice(0, at) + out.slice(end);
        break;
      case 'duplicate':
        out = out.slice(0, end) + out.slice(at, end) + out.slice(end);
        break;
      case 'replace':
        out = out.slice(0, at) + edit.char + out.slice(at + 1);
        break;
      case 'swap': {
        const piece = out.slice(at, end);
        const rest = out.slice(0, at) + out.slice(end);
        const to = edit.token % (rest.length + 1);
        out = rest.slice(0, to) + piece + rest.slice(to);
        break;
      }
    }
  }
  return out;
}

/**
 * Texts made from `seeds` by a few random edits that splice in `tokens` of
 * the format, mixed with arbitrary texts and arbitrary JSON.
 */
export function mutatedText(seeds: readonly string[], tokens: readonly string[], maxEdits = 8): fc.Arbitrary<string> {
  const mutated = fc
    .tuple(fc.nat({ max: seeds.length - 1 }), fc.array(editArbitrary, { minLength: 1, maxLength: maxEdits }))
    .map(([seed, edits]) => applyEdits(seeds[seed], edits, tokens));
  return fc.oneof(
    { weight: 6, arbitrary: mutated },
    { weight: 1, arbitrary: fc.string({ unit: 'binary', maxLength: 200 }) },
    { weight: 1, arbitrary: fc.json({ maxDepth: 4 }) },
    { weight: 1, arbitrary: fc.constantFrom(...seeds) },
  );
}

/** Any JSON value, with a bias to the keys a reader looks for (and a few that trip careless readers). */
export function jsonWithKeys(keys: readonly string[]): fc.Arbitrary<unknown> {
  const hostile = ['toString', 'valueOf', '__proto__', 'constructor', 'length', 'then'];
  const key = fc.oneof(
    { weight: 4, arbitrary: fc.constantFrom(...keys) },
    { weight: 1, arbitrary: fc.constantFrom(...hostile) },
    { weight: 1, arbitrary: fc.string({ maxLength: 8 }) },
  );
  const scalar = fc.oneof(
    fc.integer({ min: -2000, max: 3000 }),
    fc.double(),
    fc.constantFrom(0, 1, 0.5, 1000, 1e308, -0, 1e-320, Number.MAX_SAFE_INTEGER + 2),
    fc.string({ maxLength: 12 }),
    fc.constantFrom('', ' ', '1e3', '0x10', 'NaN', 'Infinity', '-1', '1,5'),
    fc.boolean(),
    fc.constant(null),
  );
  const { value } = fc.letrec<{ value: unknown; list: unknown[]; record: Record<string, unknown> }>((tie) => ({
    value: fc.oneof({ depthSize: 'small', withCrossShrink: true }, scalar, tie('list'), tie('record')),
    list: fc.array(tie('value'), { maxLength: 6 }),
    record: fc.dictionary(key, tie('value'), { maxKeys: 6, noNullPrototype: true }),
  }));
  return value;
}
