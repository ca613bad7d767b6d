// The import sequence with the canvas, the web view's decoder, storage and
// the URL cache replaced; the real decode → canvas → PNG path runs in
// headless Chromium (e2e/browser/imageImport.test.mjs).
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { writeTiff } from './fixtures/writeTiff';

const services = vi.hoisted(() => ({
  writeImage: vi.fn(async (..._args: unknown[]) => undefined),
  decodeRaw: vi.fn(async (..._args: unknown[]): Promise<Blob> => {
    throw 'Los archivos RAW solo se pueden abrir en la app de escritorio';
  }),
  readLocalFile: vi.fn(async (path: string) => new TextEncoder().encode(`bytes of ${path}`).buffer),
}));
const cache = vi.hoisted(() => ({ primeImageUrl: vi.fn() }));

vi.mock('../shell/services', () => ({
  storageService: { writeImage: services.writeImage },
  decodeRaw: services.decodeRaw,
  readLocalFile: services.readLocalFile,
}));
vi.mock('./imageCache', () => ({
  imageCacheKey: (p: string, i: string) => `${p}/${i}`,
  primeImageUrl: cache.primeImageUrl,
}));

import {
  ENCODE_FAILED_TEXT,
  UNREADABLE_IMAGE_TEXT,
  UNSUPPORTED_TYPE_TEXT,
  importImages,
  sourcesFromFiles,
  sourcesFromPaths,
  type ImageSource,
} from './importImages';
import { importFailureLead } from './importNotice';

// Stand-in "encoded images": a marker and the picture's size.
function fakePicture(width: number, height: number): Uint8Array {
  return new TextEncoder().encode(`PICT ${width} ${height}`);
}

const drawn: { kind: string; width: number; height: number }[] = [];
let toBlobYields: 'png' | 'nothing' = 'png';

beforeEach(() => {
  drawn.length = 0;
  toBlobYields = 'png';
  services.writeImage.mockClear();
  cache.primeImageUrl.mockClear();
  vi.stubGlobal('createImageBitmap', async (blob: Blob) => {
    const text = await blob.text();
    const m = /^PICT (\d+) (\d+)$/.exec(text);
    if (!m) throw new DOMException('The source image could not be decoded.', 'InvalidStateError');
    return { width: Number(m[1]), height: Number(m[2]), close: vi.fn() };
  });
  vi.stubGlobal(
    'ImageData',
    class {
      constructor(
        public data: Uint8ClampedArray,
        public width: number,
        public height: number,
      ) {}
    },
  );
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function (this: HTMLCanvasElement) {
    const { width, height } = this;
    return {
      drawImage: () => drawn.push({ kind: 'bitmap', width, height }),
      putImageData: (img: { width: number; height: number }) => drawn.push({ kind: 'pixels', width: img.width, height: img.height }),
    } as unknown as CanvasRenderingContext2D;
  } as unknown as typeof HTMLCanvasElement.prototype.getContext);
  vi.spyOn(HTMLCanvasElement.prototype, 'toBlob').mockImplementation(function (this: HTMLCanvasElement, cb: BlobCallback) {
    cb(toBlobYields === 'png' ? new Blob([`png ${this.width}x${this.height}`], { type: 'image/png' }) : null);
  });
  vi.stubGlobal('URL', Object.assign(URL, { createObjectURL: vi.fn(() => 'blob:fake') }));
});

const source = (name: string, bytes: Uint8Array): ImageSource => ({ name, read: async () => bytes });

describe('importImages', () => {
  it('a broken file among five gives four images, one error line and five progress calls', async () => {
    const progress: [number, number][] = [];
    const sources = [
      source('a.png', fakePicture(30, 20)),
      source('b.JPEG', fakePicture(10, 10)),
      source('roto.png', new Uint8Array([1, 2, 3])),
      source('c.bmp', fakePicture(5, 7)),
      source('d.webp', fakePicture(8, 9)),
    ];
    const { images, errors } = await importImages('/raiz', 'p_1', sources, (done, total) => progress.push([done, total]));
    expect(images.map((i) => [i.name, i.format, i.width, i.height, i.bitDepth])).toEqual([
      ['a.png', 'png', 30, 20, 8],
      ['b.JPEG', 'jpg', 10, 10, 8],
      ['c.bmp', 'bmp', 5, 7, 8],
      ['d.webp', 'webp', 8, 9, 8],
    ]);
    for (const image of images) {
      expect(image.id).toMatch(/^img_[0-9a-f]{16}$/);
      expect(image).not.toHaveProperty('channels');
      expect(image).not.toHaveProperty('pixelSizeUm');
    }
    expect(errors).toEqual([`roto.png: ${UNREADABLE_IMAGE_TEXT}`]);
    expect(progress).toEqual([
      [1, 5],
      [2, 5],
      [3, 5],
      [4, 5],
      [5, 5],
    ]);
  });

  it('writes the PNG into the project and primes the URL cache with it', async () => {
    const { images } = await importImages('/raiz', 'p_1', [source('a.png', fakePicture(3, 2))]);
    const id = images[0].id;
    expect(services.writeImage).toHaveBeenCalledTimes(1);
    const [root, project, image, bytes] = services.writeImage.mock.calls[0];
    expect([root, project, image]).toEqual(['/raiz', 'p_1', id]);
    expect(new TextDecoder().decode(bytes as Uint8Array)).toBe('png 3x2');
    expect(cache.primeImageUrl).toHaveBeenCalledTimes(1);
    const [key, loader] = cache.primeImageUrl.mock.calls[0] as [string, () => Promise<{ url: string; bytes: number }>];
    expect(key).toBe(`p_1/${id}`);
    await expect(loader()).resolves.toEqual({ url: 'blob:fake', bytes: 'png 3x2'.length });
  });

  it('records what a TIFF says about itself', async () => {
    const ramp = Array.from({ length: 6 }, (_, i) => i * 1000);
    const tiff = writeTiff([
      { width: 3, height: 2, bits: 16, values: ramp, pageName: 'DAPI', xResolution: [3000, 1], resolutionUnit: 3 },
      { width: 3, height: 2, bits: 16, values: ramp, pageName: 'GFP' },
    ]);
    const { images, errors } = await importImages('/raiz', 'p_1', [source('pozo A1.TIFF', tiff)]);
    expect(errors).toEqual([]);
    expect(images[0]).toMatchObject({ name: 'pozo A1.TIFF', format: 'tif', width: 3, height: 2, bitDepth: 16, channels: 2, channelNames: ['DAPI', 'GFP'] });
    expect(images[0].pixelSizeUm).toBeCloseTo(10 / 3, 12);
    expect(drawn).toEqual([{ kind: 'pixels', width: 3, height: 2 }]);
  });

  it('keeps a calibration no microscope gives, with a note saying where it was read', async () => {
    const screenShot = writeTiff([{ width: 800, height: 500, bits: 8, values: new Array(800 * 500).fill(7), xResolution: [3077, 1], resolutionUnit: 2 }]);
    const camera = writeTiff([{ width: 800, height: 500, bits: 8, values: new Array(800 * 500).fill(7), xResolution: [30000, 1], resolutionUnit: 3 }]);
    const result = await importImages('/raiz', 'p_1', [source('captura.tif', screenShot), source('campo.tif', camera)]);
    expect(result.images.map((i) => i.pixelSizeUm)).toEqual([25400 / 3077, 10000 / 30000]);
    expect(result.notes).toEqual([
      'captura.tif: la calibración 8,2548 µm/px sale de la resolución del archivo (3.077 píxeles por pulgada) y da un campo de 6,60 × 4,13 mm, fuera de lo que toma un microscopio. Revisala en Calibración.',
    ]);
    const plain = await importImages('/raiz', 'p_1', [source('campo.tif', camera)]);
    expect(plain).not.toHaveProperty('notes');
  });

  it('a single-channel TIFF has no channel names', async () => {
    const tiff = writeTiff([{ width: 2, height: 2, bits: 8, values: [1, 2, 3, 4], pageName: 'solo' }]);
    const { images } = await importImages('/raiz', 'p_1', [source('x.tif', tiff)]);
    expect(images[0]).toMatchObject({ bitDepth: 8, channels: 1 });
    expect(images[0]).not.toHaveProperty('channelNames');
  });

  it('RAW files go through the backend; outside the desktop they fail with its text', async () => {
    const refused = await importImages('/raiz', 'p_1', [source('IMG_1.CR2', new Uint8Array([9]))]);
    expect(refused).toEqual({ images: [], errors: ['IMG_1.CR2: Los archivos RAW solo se pueden abrir en la app de escritorio'] });

    services.decodeRaw.mockResolvedValueOnce(new Blob([fakePicture(40, 30) as Uint8Array<ArrayBuffer>], { type: 'image/png' }));
    const { images } = await importImages('/raiz', 'p_1', [source('IMG_2.nef', new Uint8Array([9]))]);
    expect(services.decodeRaw).toHaveBeenLastCalledWith('IMG_2.nef', new Uint8Array([9]));
    expect(images[0]).toMatchObject({ format: 'raw', width: 40, height: 30, bitDepth: 8 });
  });

  it('a failed write or encoding is that file\'s error, and nothing is cached for it', async () => {
    services.writeImage.mockRejectedValueOnce(new Error('Disco lleno'));
    const written = await importImages('/raiz', 'p_1', [source('a.png', fakePicture(2, 2)), source('b.png', fakePicture(2, 2))]);
    expect(written.errors).toEqual(['a.png: Disco lleno']);
    expect(written.images.map((i) => i.name)).toEqual(['b.png']);
    expect(cache.primeImageUrl).toHaveBeenCalledTimes(1);

    toBlobYields = 'nothing';
    const encoded = await importImages('/raiz', 'p_1', [source('c.png', fakePicture(2, 2))]);
    expect(encoded.errors).toEqual([`c.png: ${ENCODE_FAILED_TEXT}`]);
  });

  it('a TIFF that cannot be decoded is reported in Spanish', async () => {
    const { errors } = await importImages('/raiz', 'p_1', [source('mal.tif', new Uint8Array([0x49, 0x49, 42, 0, 0xff, 0xff, 0xff, 0x7f]))]);
    expect(errors).toEqual(['mal.tif: El archivo TIFF está dañado o no es un TIFF']);
  });
});

describe('image sources', () => {
  it('keeps every browser file in list order', async () => {
    const files = [new File(['a'], 'uno.tif'), new File(['b'], 'notas.txt'), new File(['c'], 'dos.PNG'), new File(['d'], 'tres.jp2')];
    const sources = sourcesFromFiles(files);
    expect(sources.map((s) => s.name)).toEqual(['uno.tif', 'notas.txt', 'dos.PNG', 'tres.jp2']);
    expect(new TextDecoder().decode(await sources[2].read())).toBe('c');
  });

  it('names dialog paths by their last segment and reads them through the backend', async () => {
    const sources = await sourcesFromPaths(['/home/ana/fotos/campo 1.tif', 'C:\\Datos\\pozo.CR2', '/tmp/informe.pdf']);
    expect(sources.map((s) => s.name)).toEqual(['campo 1.tif', 'pozo.CR2', 'informe.pdf']);
    const bytes = await sources[1].read();
    expect(services.readLocalFile).toHaveBeenCalledWith('C:\\Datos\\pozo.CR2');
    expect(new TextDecoder().decode(bytes)).toBe('bytes of C:\\Datos\\pozo.CR2');
  });
});

describe('refused files', () => {
  it('gives every file the import cannot take its own line, reads none of the refused ones, and counts them in the progress', async () => {
    services.readLocalFile.mockClear();
    const missing = 'No such file or directory (os error 2)';
    services.readLocalFile.mockImplementation(async (path: string) => {
      if (path.endsWith('falta.png')) throw missing;
      return fakePicture(4, 3).buffer as ArrayBuffer;
    });
    try {
      const paths = ['/d/informe.pdf', '/d/bien.png', '/d/LEEME', '/d/falta.png', '/d/fotos.', '/d/notas.txt', '/d/otra.PNG'];
      const progress: number[] = [];
      const { images, errors } = await importImages('/raiz', 'p_1', await sourcesFromPaths(paths), (done) => progress.push(done));
      expect(images.map((i) => i.name)).toEqual(['bien.png', 'otra.PNG']);
      expect(errors).toEqual([
        `informe.pdf: ${UNSUPPORTED_TYPE_TEXT}`,
        `LEEME: ${UNSUPPORTED_TYPE_TEXT}`,
        `falta.png: ${missing}`,
        `fotos.: ${UNSUPPORTED_TYPE_TEXT}`,
        `notas.txt: ${UNSUPPORTED_TYPE_TEXT}`,
      ]);
      expect(services.readLocalFile.mock.calls.map(([path]) => path)).toEqual(['/d/bien.png', '/d/falta.png', '/d/otra.PNG']);
      expect(progress).toEqual([1, 2, 3, 4, 5, 6, 7]);
    } finally {
      services.readLocalFile.mockImplementation(async (path: string) => new TextEncoder().encode(`bytes of ${path}`).buffer);
    }
  });

  it('a browser file of another type is refused the same way', async () => {
    const { images, errors } = await importImages('/raiz', 'p_1', sourcesFromFiles([new File(['%PDF-1.7'], 'paper.pdf')]));
    expect(images).toEqual([]);
    expect(errors).toEqual([`paper.pdf: ${UNSUPPORTED_TYPE_TEXT}`]);
  });

  it.each([
    [1, 'imagen', 'imágenes', 'No se pudo importar 1 imagen'],
    [2, 'imagen', 'imágenes', 'No se pudieron importar 2 imágenes'],
    [1, 'archivo', 'archivos', 'No se pudo importar 1 archivo'],
    [1200, 'archivo', 'archivos', 'No se pudieron importar 1.200 archivos'],
  ])('%i %s: %s', (n, singular, plural, text) => {
    expect(importFailureLead(n, singular, plural)).toBe(text);
  });
});
