import { deflateSync } from 'node:zlib';
import { describe, expect, it } from 'vitest';
import { StripInflater } from './zlibInflate';

function ramp(length: number, seed: number): Uint8Array {
  const out = new Uint8Array(length);
  for (let i = 0; i < length; i++) out[i] = (i * seed + (i >> 7)) & 0xff;
  return out;
}

describe('StripInflater', () => {
  it('inflates many streams in turn through one state, each exactly', () => {
    const inflater = new StripInflater();
    // Alternating sizes and contents: state left over from one stream would show in the next.
    for (const [length, seed] of [[24576, 3], [100, 7], [70000, 11], [1, 5], [24576, 13]]) {
      const source = ramp(length, seed);
      const target = new Uint8Array(length);
      expect(inflater.inflateInto(deflateSync(source), target)).toBe(length);
      expect(target).toEqual(source);
    }
  });

  it('writes no further than the target, keeps what a cut stream gave and fails on damaged data', () => {
    const inflater = new StripInflater();
    const source = ramp(5000, 3);
    const stream = deflateSync(source, { level: 0 });

    const short = new Uint8Array(4000);
    expect(inflater.inflateInto(stream, short)).toBe(4000);
    expect(short).toEqual(source.subarray(0, 4000));

    const cut = new Uint8Array(5000);
    const written = inflater.inflateInto(stream.subarray(0, 3000), cut);
    expect(written).toBeGreaterThan(0);
    expect(written).toBeLessThan(5000);
    expect(cut.subarray(0, written)).toEqual(source.subarray(0, written));

    const damaged = deflateSync(ramp(5000, 7));
    for (let i = 2; i < 12; i++) damaged[i] ^= 0xff;
    expect(() => inflater.inflateInto(damaged, new Uint8Array(5000))).toThrow();
    // The state recovers for the next strip.
    const next = new Uint8Array(5000);
    inflater.inflateInto(deflateSync(source), next);
    expect(next).toEqual(source);
  });
});
