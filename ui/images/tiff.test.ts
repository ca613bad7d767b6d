import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { writeTiff, type FixturePage } from './fixtures/writeTiff';
import {
  channelPages,
  composeRgba,
  decodeTiff,
  omeChannelPages,
  pageToRgba,
  percentileWindow,
  readTiff,
  renderPlanes,
  samplePlanes,
  tiffChannelNames,
  tiffCalibration,
  tiffPixelSizeUm,
  toEightBit,
  unitFactor,
  windowToEightBit,
  type PlaneView,
  type SampleArray,
} from './tiff';

const W = 4;
const H = 3;

function page(over: Partial<FixturePage> & Pick<FixturePage, 'bits' | 'values'>): FixturePage {
  return { width: W, height: H, ...over };
}

/** Red, green and blue of every pixel of an RGBA raster. */
function rgb(rgba: Uint8ClampedArray): number[][] {
  const out: number[][] = [];
  for (let i = 0; i < rgba.length; i += 4) out.push([rgba[i], rgba[i + 1], rgba[i + 2]]);
  return out;
}

function channel(rgba: Uint8ClampedArray, k: number): number[] {
  return rgb(rgba).map((p) => p[k]);
}

// Values chosen so that a byte-swapped or sign-lost read shows.
const CASES: { name: string; bits: 8 | 16 | 32; format: 1 | 2 | 3; values: number[] }[] = [
  { name: '8-bit unsigned', bits: 8, format: 1, values: [0, 1, 2, 127, 128, 200, 254, 255, 3, 4, 5, 6] },
  { name: '8-bit signed', bits: 8, format: 2, values: [-128, -1, 0, 1, 127, -50, 50, 2, -2, 3, -3, 4] },
  { name: '16-bit unsigned', bits: 16, format: 1, values: [0, 1, 255, 256, 258, 4095, 4096, 30000, 65535, 513, 7, 1000] },
  { name: '16-bit signed', bits: 16, format: 2, values: [-32768, -1, 0, 1, 256, -256, 32767, -1000, 1000, 2, -2, 3] },
  { name: '32-bit unsigned', bits: 32, format: 1, values: [0, 1, 65535, 65536, 16777216, 4294967295, 123456789, 2, 3, 4, 5, 6] },
  { name: '32-bit signed', bits: 32, format: 2, values: [-2147483648, -1, 0, 1, 2147483647, -65536, 65536, 7, -7, 8, -8, 9] },
  { name: '32-bit float', bits: 32, format: 3, values: [-1.5, 0, 0.25, 1, 3.5, 1e6, -1e-3, 2, 4, 8, 16, 32] },
];

describe('sample planes', () => {
  describe.each([
    ['little-endian', false],
    ['big-endian', true],
  ])('%s files', (_label, bigEndian) => {
    it.each(CASES)('$name samples come back as written', ({ bits, format, values }) => {
      for (const compression of ['none', 'deflate', 'packbits'] as const) {
        const file = readTiff(writeTiff([page({ bits, format, values, compression })], { bigEndian }));
        const planes = samplePlanes(file, 0);
        expect(planes, compression).not.toBeNull();
        expect(Array.from(planes![0]), compression).toEqual(format === 3 ? values.map(Math.fround) : values);
      }
    });

    it.each(CASES.filter((c) => c.format !== 3))('$name with horizontal differencing (predictor 2)', ({ bits, format, values }) => {
      const file = readTiff(writeTiff([page({ bits, format, values, compression: 'deflate', predictor: 2 })], { bigEndian }));
      expect(Array.from(samplePlanes(file, 0)![0])).toEqual(values);
    });

    it('reads pages stored with the lowest bit first (fill order 2)', () => {
      const values = CASES[2].values;
      for (const compression of ['none', 'deflate', 'packbits'] as const) {
        const file = readTiff(writeTiff([page({ bits: 16, values, compression, predictor: 2, lowBitFirst: true })], { bigEndian }));
        expect(Array.from(samplePlanes(file, 0)![0]), compression).toEqual(values);
      }
    });

    it('splits interleaved RGB samples into planes', () => {
      const values: number[] = [];
      for (let i = 0; i < W * H; i++) values.push(i, 1000 + i, 60000 - i);
      const file = readTiff(writeTiff([page({ bits: 16, samples: 3, values, predictor: 2, compression: 'deflate' })], { bigEndian }));
      const planes = samplePlanes(file, 0)!;
      expect(planes).toHaveLength(3);
      expect(Array.from(planes[0])).toEqual(values.filter((_, i) => i % 3 === 0));
      expect(Array.from(planes[1])).toEqual(values.filter((_, i) => i % 3 === 1));
      expect(Array.from(planes[2])).toEqual(values.filter((_, i) => i % 3 === 2));
    });

    it('decodes 16-bit float samples as floats, never as integers', () => {
      // 1, −2, 0.5, NaN, +Inf, −Inf, 65504 (largest half), a subnormal, then zeros.
      const halves = [0x3c00, 0xc000, 0x3800, 0x7e00, 0x7c00, 0xfc00, 0x7bff, 0x0001, 0, 0, 0, 0];
      const file = readTiff(writeTiff([page({ bits: 16, format: 3, values: halves })], { bigEndian }));
      const plane = Array.from(samplePlanes(file, 0)![0]);
      expect(plane.slice(0, 3)).toEqual([1, -2, 0.5]);
      expect(plane[3]).toBeNaN();
      expect(plane.slice(4, 7)).toEqual([Infinity, -Infinity, 65504]);
      expect(plane[7]).toBeCloseTo(2 ** -24, 12);
    });
  });

  it('a big-endian 16-bit image is not shown reversed', () => {
    // A ramp along x: a byte-swapped read turns 256 into 1 and reverses its order.
    const values = Array.from({ length: W * H }, (_, i) => (i % W) * 256);
    const le = decodeTiff(writeTiff([page({ bits: 16, values })]));
    const be = decodeTiff(writeTiff([page({ bits: 16, values })], { bigEndian: true }));
    expect(channel(be.rgba, 0)).toEqual(channel(le.rgba, 0));
    const firstRow = channel(be.rgba, 0).slice(0, W);
    expect(firstRow).toEqual([...firstRow].sort((a, b) => a - b));
    expect(firstRow[0]).toBe(0);
    expect(firstRow[W - 1]).toBe(255);
  });

  it('fails with a Spanish text on bytes that are no TIFF or a damaged strip', () => {
    expect(() => decodeTiff(new Uint8Array([1, 2, 3, 4, 5, 6]))).toThrow('El archivo TIFF está dañado o no es un TIFF');
    // A Deflate strip (it starts right after the 8-byte header) with its
    // compressed bytes scrambled.
    const values = Array.from({ length: 64 * 64 }, (_, i) => i);
    const broken = writeTiff([{ width: 64, height: 64, bits: 16, values, compression: 'deflate' }]);
    for (let i = 10; i < 40; i++) broken[i] ^= 0x5a;
    expect(() => decodeTiff(broken)).toThrow('El archivo TIFF está dañado o no es un TIFF');
  });
});

describe('percentileWindow', () => {
  it('puts hot pixels outside the 0.1–99.9 % window', () => {
    const plane = new Uint16Array(10000);
    for (let i = 0; i < plane.length; i++) plane[i] = 100 + Math.floor((i / plane.length) * 3900);
    for (let i = 0; i < 5; i++) plane[i * 2000] = 65535;
    const [low, high] = percentileWindow([plane]);
    expect(low).toBeGreaterThanOrEqual(100);
    expect(low).toBeLessThan(120);
    expect(high).toBeGreaterThan(3950);
    expect(high).toBeLessThan(4100);
  });

  it.each([
    ['a constant plane', [7, 7, 7], [7, 8]],
    ['no finite value', [NaN, Infinity, -Infinity], [0, 1]],
    ['NaN and infinities beside a constant', [NaN, 3, Infinity, 3, -Infinity], [3, 4]],
    ['two values', [10, 20], [10, 20]],
  ])('%s', (_name, values, expected) => {
    expect(percentileWindow([Float32Array.from(values)])).toEqual(expected);
  });

  it('ignores NaN and ±Infinity when it places the window', () => {
    const values = Float32Array.from({ length: 1000 }, (_, i) => i / 10);
    values[0] = NaN;
    values[1] = Infinity;
    values[2] = -Infinity;
    const [low, high] = percentileWindow([values]);
    expect(low).toBeGreaterThan(0);
    expect(low).toBeLessThan(1);
    expect(high).toBeGreaterThan(99);
    expect(high).toBeLessThan(100);
  });

  it('maps NaN to the low end and the infinities to the ends', () => {
    expect(Array.from(windowToEightBit(Float32Array.from([NaN, -Infinity, Infinity, 0, 5, 10, 20]), [0, 10]))).toEqual([
      0, 0, 255, 0, 127, 255, 255,
    ]);
  });
});

describe('decodeTiff', () => {
  it('shows a 16-bit image through its percentile window and records its depth', () => {
    const values = Array.from({ length: 100 * 100 }, (_, i) => 100 + Math.floor((i / 10000) * 3900));
    values[50] = 65535;
    values[5000] = 65535;
    const out = decodeTiff(writeTiff([{ width: 100, height: 100, bits: 16, values }]));
    expect(out).toMatchObject({ width: 100, height: 100, bitDepth: 16, channels: 1 });
    expect(out.channelNames).toBeUndefined();
    const red = channel(out.rgba, 0);
    expect(red[50]).toBe(255);
    // The rest keeps its contrast: the middle of the ramp sits mid-grey.
    expect(red[5050]).toBeGreaterThan(115);
    expect(red[5050]).toBeLessThan(140);
    expect(rgb(out.rgba)[5050]).toEqual([red[5050], red[5050], red[5050]]);
    expect(out.rgba[3]).toBe(255);
  });

  it('turns NaN and infinities of a float image into the window ends, not a black or white picture', () => {
    const values = Array.from({ length: W * H }, (_, i) => i * 10);
    values[0] = NaN;
    values[1] = Infinity;
    values[2] = -Infinity;
    const out = decodeTiff(writeTiff([page({ bits: 32, format: 3, values })]));
    const red = channel(out.rgba, 0);
    expect(red.slice(0, 3)).toEqual([0, 255, 0]);
    // The finite values 30..110 spread over the range.
    expect(red[3]).toBe(0);
    expect(red[W * H - 1]).toBe(255);
    expect(red[7]).toBeGreaterThan(100);
    expect(red[7]).toBeLessThan(160);
  });

  it('windows a signed image around its negative values', () => {
    const values = Array.from({ length: W * H }, (_, i) => -1000 + i * 100);
    const out = decodeTiff(writeTiff([page({ bits: 16, format: 2, values })], { bigEndian: true }));
    const red = channel(out.rgba, 0);
    expect(red[0]).toBe(0);
    expect(red[W * H - 1]).toBe(255);
    expect(red).toEqual([...red].sort((a, b) => a - b));
  });

  it('windows a signed 8-bit image instead of reading it as unsigned', () => {
    const values = [-128, -100, -50, -1, 0, 1, 50, 100, 127, 0, 0, 0];
    const red = channel(decodeTiff(writeTiff([page({ bits: 8, format: 2, values })])).rgba, 0);
    expect(red[0]).toBe(0);
    expect(red[3]).toBeLessThan(red[5]);
    expect(red[8]).toBe(255);
  });

  it('shows three 16-bit pages as red, green and blue, each with its own window; a fourth is ignored', () => {
    const ramp = (scale: number) => Array.from({ length: W * H }, (_, i) => i * scale);
    const pages = [1, 10, 100, 1000].map((scale, k) => page({ bits: 16, values: ramp(scale), pageName: ` canal ${k + 1} ` }));
    const out = decodeTiff(writeTiff(pages));
    expect(out.channels).toBe(3);
    expect(out.channelNames).toEqual(['canal 1', 'canal 2', 'canal 3']);
    const last = W * H - 1;
    expect(rgb(out.rgba)[0]).toEqual([0, 0, 0]);
    expect(rgb(out.rgba)[last]).toEqual([255, 255, 255]);
  });

  it('uses only the first channels= pages of an ImageJ hyperstack, shown red and green', () => {
    const description = 'ImageJ=1.54f\nimages=6\nchannels=2\nslices=3\nhyperstack=true\n';
    const pages = [0, 1, 2, 3, 4, 5].map((k) =>
      page({ bits: 8, values: Array(W * H).fill(10 * (k + 1)), description: k === 0 ? description : undefined }),
    );
    const out = decodeTiff(writeTiff(pages));
    expect(out.channels).toBe(2);
    expect(rgb(out.rgba)[0]).toEqual([10, 20, 0]);
  });

  it('skips reduced-resolution pages of a pyramid', () => {
    const pages = [
      page({ bits: 8, values: Array(W * H).fill(40) }),
      page({ bits: 8, values: Array(W * H).fill(90), subfileType: 1 }),
      { width: 2, height: 1, bits: 8 as const, values: [1, 2], subfileType: 1 },
    ];
    const file = readTiff(writeTiff(pages));
    expect(channelPages(file)).toEqual([0]);
    const out = decodeTiff(writeTiff(pages));
    expect(out.channels).toBe(1);
    expect(rgb(out.rgba)[0]).toEqual([40, 40, 40]);
  });

  it('shows a constant 16-bit image black', () => {
    const out = decodeTiff(writeTiff([page({ bits: 16, values: Array(W * H).fill(1234) })]));
    expect(new Set(channel(out.rgba, 0))).toEqual(new Set([0]));
  });

  it('takes the RGBA conversion for an 8-bit RGB page', () => {
    const values: number[] = [];
    for (let i = 0; i < W * H; i++) values.push(i, 100 + i, 200 + i);
    const out = decodeTiff(writeTiff([page({ bits: 8, samples: 3, values, compression: 'packbits' })], { bigEndian: true }));
    expect(out).toMatchObject({ bitDepth: 8, channels: 3 });
    expect(rgb(out.rgba)[5]).toEqual([5, 105, 205]);
  });

  it('shares one window among the planes of a 16-bit RGB page', () => {
    const values: number[] = [];
    for (let i = 0; i < W * H; i++) values.push(i * 10, i * 40, 0);
    const out = decodeTiff(writeTiff([page({ bits: 16, samples: 3, values })]));
    expect(out.channels).toBe(3);
    const last = rgb(out.rgba)[W * H - 1];
    expect(last[1]).toBe(255);
    expect(last[0]).toBeGreaterThan(55);
    expect(last[0]).toBeLessThan(70);
    expect(last[2]).toBe(0);
  });

  it('undoes 32-bit horizontal differencing with carries across bytes', () => {
    const values = [0xffff, 0x10000, 0x1ffff, 0x20000, 0xffffffff, 0, 1, 0xfffffffe, 5, 6, 7, 8];
    for (const bigEndian of [false, true]) {
      const file = readTiff(writeTiff([page({ bits: 32, values, predictor: 2 })], { bigEndian }));
      expect(Array.from(samplePlanes(file, 0)![0])).toEqual(values);
    }
    const floats = [0.5, -0.25, 1e5, 3, 2, 1, 0, -7, 8, 9, 10, 11];
    const file = readTiff(writeTiff([page({ bits: 32, format: 3, values: floats, predictor: 2 })]));
    expect(Array.from(samplePlanes(file, 0)![0])).toEqual(floats);
  });
});

describe('OME-TIFF channels', () => {
  const ome = (pixels: string, inner = '') =>
    `<?xml version="1.0" encoding="UTF-8"?><OME xmlns="http://www.openmicroscopy.org/Schemas/OME/2016-06"><Image ID="Image:0"><Pixels ${pixels}>${inner}</Pixels></Image></OME>`;

  it.each([
    ['XYZCT', 'SizeZ="3" SizeC="2" SizeT="1"', 6, [0, 3]],
    ['XYCZT', 'SizeZ="3" SizeC="2" SizeT="1"', 6, [0, 1]],
    ['XYZTC', 'SizeZ="2" SizeC="3" SizeT="2"', 12, [0, 4, 8]],
    ['XYTCZ', 'SizeZ="2" SizeC="4" SizeT="5"', 40, [0, 5, 10]],
    ['XYZCT', 'SizeZ="5" SizeC="1" SizeT="1"', 5, [0]],
  ])('%s with %s picks pages %j', (order, sizes, pageCount, expected) => {
    expect(omeChannelPages(ome(`DimensionOrder="${order}" ${sizes} Type="uint16"`), pageCount)).toEqual(expected);
  });

  it('follows explicit TiffData entries', () => {
    const inner = [
      '<TiffData FirstC="1" FirstZ="0" FirstT="0" IFD="2" PlaneCount="1"/>',
      '<TiffData FirstC="0" FirstZ="0" FirstT="0" IFD="5" PlaneCount="1"/>',
    ].join('');
    expect(omeChannelPages(ome('DimensionOrder="XYCZT" SizeZ="3" SizeC="2" SizeT="1"', inner), 6)).toEqual([5, 2]);
  });

  it('answers nothing for descriptions that are no OME-XML or point past the pages', () => {
    expect(omeChannelPages('ImageJ=1.5\nchannels=2', 4)).toBeUndefined();
    expect(omeChannelPages(ome('DimensionOrder="XYZCT" SizeZ="3" SizeC="2" SizeT="1"'), 2)).toBeUndefined();
  });

  it('a Z-stack of two channels shows the two channels at Z = 0, with their names', () => {
    const xml = ome(
      'DimensionOrder="XYZCT" SizeZ="3" SizeC="2" SizeT="1" Type="uint8" PhysicalSizeX="0.65" PhysicalSizeXUnit="µm"',
      '<Channel ID="Channel:0:0" Name="DAPI" SamplesPerPixel="1"/><Channel ID="Channel:0:1" Name="GFP &amp; co" SamplesPerPixel="1"/>',
    );
    // Page k holds the value 10·(k+1): pages 0 and 3 are C0 and C1 at Z = 0.
    const pages = [0, 1, 2, 3, 4, 5].map((k) =>
      page({ bits: 8, values: Array(W * H).fill(10 * (k + 1)), description: k === 0 ? xml : undefined }),
    );
    const out = decodeTiff(writeTiff(pages));
    expect(out.channels).toBe(2);
    expect(rgb(out.rgba)[0]).toEqual([10, 40, 0]);
    expect(out.channelNames).toEqual(['DAPI', 'GFP & co']);
    expect(out.pixelSizeUm).toBeCloseTo(0.65, 12);
  });
});

describe('tiffPixelSizeUm', () => {
  const first = (over: Partial<FixturePage>) => readTiff(writeTiff([page({ bits: 8, values: Array(W * H).fill(0), ...over })])).pages[0];

  it.each([
    ['300 per inch (a print density)', { xResolution: [300, 1], resolutionUnit: 2 }, undefined],
    ['72.4 per inch (a print density)', { xResolution: [724, 10] }, undefined],
    ['2540 per inch', { xResolution: [2540, 1], resolutionUnit: 2 }, 10],
    ['3000 per centimetre', { xResolution: [3000, 1], resolutionUnit: 3 }, 10000 / 3000],
    ['no resolution unit', { xResolution: [3000, 1], resolutionUnit: 1 }, undefined],
    ['ImageJ micron, XResolution 2', { description: 'ImageJ=1.54f\nunit=micron\n', xResolution: [2, 1] }, 0.5],
    ['ImageJ escaped micro sign', { description: 'ImageJ=1.54f\nunit=\\u00B5m\n', xResolution: [4, 1] }, 0.25],
    ['ImageJ unit mm', { description: 'ImageJ=1.54f\nunit=mm\n', xResolution: [1000, 1] }, 1],
    ['ImageJ without unit falls to the resolution tags', { description: 'ImageJ=1.54f\n', xResolution: [5000, 1], resolutionUnit: 3 }, 2],
    ['OME nm', { description: '<OME><Image><Pixels PhysicalSizeX="0.65" PhysicalSizeXUnit="nm"/></Image></OME>' }, 0.00065],
    ['OME Greek mu', { description: '<OME><Image><Pixels PhysicalSizeX="0.5" PhysicalSizeXUnit="\u03bcm"/></Image></OME>' }, 0.5],
    ['OME unknown unit', { description: '<OME><Image><Pixels PhysicalSizeX="2" PhysicalSizeXUnit="pc"/></Image></OME>' }, 2],
    ['OME zero size', { description: '<OME><Image><Pixels PhysicalSizeX="0"/></Image></OME>' }, undefined],
    ['nothing', {}, undefined],
  ] as [string, Partial<FixturePage>, number | undefined][])('%s', (_name, over, expected) => {
    const size = tiffPixelSizeUm(first(over));
    if (expected === undefined) expect(size).toBeUndefined();
    else expect(size).toBeCloseTo(expected, 12);
  });

  it('tells where the value was read', () => {
    expect(tiffCalibration(first({ xResolution: [3077, 1], resolutionUnit: 2 }))?.origin).toEqual({ kind: 'resolution', unit: 'inch', perUnit: 3077 });
    expect(tiffCalibration(first({ xResolution: [3000, 1], resolutionUnit: 3 }))?.origin).toEqual({ kind: 'resolution', unit: 'cm', perUnit: 3000 });
    expect(tiffCalibration(first({ description: 'ImageJ=1.54f\nunit=micron\n', xResolution: [2, 1] }))?.origin).toEqual({ kind: 'imagej' });
    expect(tiffCalibration(first({ description: '<OME><Image><Pixels PhysicalSizeX="0.5"/></Image></OME>' }))?.origin).toEqual({ kind: 'ome' });
  });

  it('reads unit names as the table says', () => {
    expect(unitFactor(' Microns ')).toBe(1);
    expect(unitFactor('micrómetro')).toBe(1);
    expect(unitFactor('\\u00b5m')).toBe(1);
    expect(unitFactor('pixel')).toBeUndefined();
    expect(unitFactor('constructor')).toBeUndefined();
  });

  it('channel names come from the page names when there is no OME-XML', () => {
    const file = readTiff(
      writeTiff([
        page({ bits: 8, values: Array(W * H).fill(0), pageName: 'Hoechst' }),
        page({ bits: 8, values: Array(W * H).fill(0), pageName: '  ' }),
      ]),
    );
    expect(tiffChannelNames(file, [0, 1])).toEqual(['Hoechst']);
  });
});

describe('a file written by libtiff', () => {
  // fixtures/libtiff-lzw-jpeg-mm.tif, made once with Debian's libtiff tools
  // from 16 × 8 raw ramps (raw2tiff), big-endian:
  //   tiffcp -B -c lzw:2 g16.tif out.tif       page 1: 16-bit grey x·4000 + y·300, LZW, predictor 2
  //   tiffcp -a -c jpeg rgb.tif out.tif        page 2: 8-bit RGB (x·16, y·32, 128), JPEG in YCbCr
  //   tiffcp -a -c jpeg g8.tif out.tif         page 3: 8-bit grey x·10 + y·5, JPEG
  const bytes = readFileSync(path.join(__dirname, 'fixtures/libtiff-lzw-jpeg-mm.tif'));
  const W16 = 16;
  const H8 = 8;

  it('reads big-endian 16-bit LZW samples with predictor 2 exactly', () => {
    const file = readTiff(bytes);
    expect(file.littleEndian).toBe(false);
    expect(file.pages).toHaveLength(3);
    const expected = Array.from({ length: W16 * H8 }, (_, i) => (i % W16) * 4000 + Math.floor(i / W16) * 300);
    expect(Array.from(samplePlanes(file, 0)![0])).toEqual(expected);
  });

  it('decodes JPEG pages, colour and grey, close to their source', () => {
    const file = readTiff(bytes);
    const colour = rgb(pageToRgba(file, 1));
    const grey = samplePlanes(file, 2)![0];
    // JPEG is lossy and libtiff wrote it with 2 × 2 chroma subsampling:
    // libtiff's own reading of the colour page (tiff2rgba) differs from the
    // source by up to 23 per channel, 4.7 on average.
    const errors = { colour: [] as number[], grey: [] as number[] };
    for (let i = 0; i < W16 * H8; i++) {
      const x = i % W16;
      const y = Math.floor(i / W16);
      const want = [x * 16, y * 32, 128];
      for (let k = 0; k < 3; k++) errors.colour.push(Math.abs(colour[i][k] - want[k]));
      errors.grey.push(Math.abs(grey[i] - (x * 10 + y * 5)));
    }
    const mean = (xs: number[]) => xs.reduce((a, b) => a + b, 0) / xs.length;
    expect(Math.max(...errors.colour)).toBeLessThanOrEqual(24);
    expect(mean(errors.colour)).toBeLessThanOrEqual(10);
    expect(Math.max(...errors.grey)).toBeLessThanOrEqual(6);
  });

  it('shows the file as one 16-bit grey image (the other pages differ in kind, not size)', () => {
    const out = decodeTiff(bytes);
    expect(out).toMatchObject({ width: 16, height: 8, bitDepth: 16 });
  });
});

describe('renderPlanes', () => {
  // The one-pass rendering must match planes copied apart, windowed and
  // composed one step at a time.
  function reference(views: PlaneView[], shared: boolean, width: number, height: number): Uint8ClampedArray {
    const planes = views.map((v) => {
      const out = new (v.values.constructor as new (n: number) => SampleArray)(v.length);
      for (let i = 0; i < v.length; i++) out[i] = v.values[v.start + i * v.step];
      return out;
    });
    return composeRgba(toEightBit(planes, shared), width, height);
  }

  /** Index of the first byte that differs (−1 when none); big rasters are not compared by toEqual. */
  function firstDifference(a: Uint8ClampedArray, b: Uint8ClampedArray): number {
    if (a.length !== b.length) return Math.min(a.length, b.length);
    for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return i;
    return -1;
  }

  it('matches the step-by-step result on interleaved samples large enough to be sampled for the window', () => {
    // 2100 × 2000 pixels: over 2,000,000 per plane, so the histogram strides.
    const width = 2100;
    const height = 2000;
    const samples = 4;
    const values = new Uint16Array(width * height * samples);
    let seed = 7;
    for (let i = 0; i < values.length; i++) {
      seed = (seed * 1103515245 + 12345) >>> 0;
      values[i] = 100 + (seed >>> 20) + (i % 9973 === 0 ? 60000 : 0);
    }
    const views = [0, 1, 2].map((k) => ({ values, start: k, step: samples, length: width * height }));
    expect(firstDifference(renderPlanes(views, true, width, height), reference(views, true, width, height))).toBe(-1);
    expect(firstDifference(renderPlanes(views, false, width, height), reference(views, false, width, height))).toBe(-1);
  });

  it.each([
    ['grey 16-bit', [Uint16Array.from([0, 500, 1000, 65535, 7, 300])]],
    ['8-bit and signed 16-bit', [Uint8Array.from([0, 9, 200, 255, 1, 2]), Int16Array.from([-300, 0, 300, -32768, 32767, 5])]],
    [
      'float, signed 8-bit and unsigned 32-bit',
      [Float32Array.from([NaN, -1, 0.5, Infinity, 2, 3]), Int8Array.from([-128, 0, 127, 5, -5, 1]), Uint32Array.from([0, 1, 2 ** 32 - 1, 5, 6, 7])],
    ],
  ])('matches the step-by-step result for %s planes', (_name, planes) => {
    const views = planes.map((values) => ({ values: values as SampleArray, start: 0, step: 1, length: values.length }));
    for (const shared of [false, true]) expect(renderPlanes(views, shared, 3, 2)).toEqual(reference(views, shared, 3, 2));
  });
});
