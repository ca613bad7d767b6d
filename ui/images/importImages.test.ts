// The import sequence with the canvas, the web view's decoder, the backend,
// storage and the URL cache replaced; the real web-view path runs in
// headless Chromium (e2e/browser/imageImport.test.mjs) and the backend path
// in the real window (e2e/desktop/imageImport.test.mjs).
import { beforeEach, describe, expect, it, vi } from 'vitest';

const services = vi.hoisted(() => ({
  desktop: false,
  writeImage: vi.fn(async (..._args: unknown[]) => undefined),
  importImageFile: vi.fn(async (..._args: unknown[]): Promise<unknown> => ({})),
  readLocalFile: vi.fn(async (path: string) => new TextEncoder().encode(`bytes of ${path}`).buffer),
}));
const cache = vi.hoisted(() => ({ primeImageUrl: vi.fn() }));

vi.mock('../shell/services', () => ({
  get isDesktop() {
    return services.desktop;
  },
  storageService: { writeImage: services.writeImage },
  importImageFile: services.importImageFile,
  readLocalFile: services.readLocalFile,
}));
vi.mock('./imageCache', () => ({
  imageCacheKey: (p: string, i: string) => `${p}/${i}`,
  primeImageUrl: cache.primeImageUrl,
}));

import {
  ENCODE_FAILED_TEXT,
  RAW_DESKTOP_ONLY_TEXT,
  TIFF_DESKTOP_ONLY_TEXT,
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
  services.desktop = false;
  services.writeImage.mockClear();
  services.importImageFile.mockReset();
  services.readLocalFile.mockClear();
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

describe('importImages in the web view (a plain browser; BMP and WebP everywhere)', () => {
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

  it('TIFF and RAW files need the backend: in a plain browser each is refused with its own line, unread', async () => {
    const read = vi.fn(async () => new Uint8Array([1]));
    const { images, errors } = await importImages('/raiz', 'p_1', [
      { name: 'pozo A1.TIFF', read },
      { name: 'IMG_1.CR2', read },
      source('bien.png', fakePicture(2, 2)),
    ]);
    expect(images.map((i) => i.name)).toEqual(['bien.png']);
    expect(errors).toEqual([`pozo A1.TIFF: ${TIFF_DESKTOP_ONLY_TEXT}`, `IMG_1.CR2: ${RAW_DESKTOP_ONLY_TEXT}`]);
    expect(read).not.toHaveBeenCalled();
    expect(services.importImageFile).not.toHaveBeenCalled();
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

});

describe('importImages in the desktop shell', () => {
  beforeEach(() => {
    services.desktop = true;
  });

  const answer = (fields: Record<string, unknown>) => ({ format: 'png', bitDepth: 8, bytes: 100, ...fields });

  it('a picked file goes to the backend by its path, a dropped one by its bytes; the records are its answers', async () => {
    services.importImageFile
      .mockResolvedValueOnce(answer({ width: 4000, height: 3000, format: 'tif', bitDepth: 16, channels: 2, channelNames: ['DAPI', 'GFP'], pixelSizeUm: 0.65 }))
      .mockResolvedValueOnce(answer({ width: 6000, height: 4000, format: 'raw' }))
      .mockResolvedValueOnce(answer({ width: 30, height: 20, format: 'jpg' }))
      .mockResolvedValueOnce(answer({ width: 8, height: 8, format: 'tif', bitDepth: 8, channels: 1 }));
    const picked = await sourcesFromPaths(['/fotos/pozo A1.TIFF', '/fotos/IMG_2.nef']);
    const dropped = new Uint8Array([0xff, 0xd8, 0xff]);
    const progress: [number, number][] = [];
    const { images, errors } = await importImages(
      '/raiz',
      'p_1',
      [...picked, source('foto.JPEG', dropped), source('gris.tif', new Uint8Array([0x49]))],
      (done, total) => progress.push([done, total]),
    );
    expect(errors).toEqual([]);
    expect(progress).toEqual([
      [1, 4],
      [2, 4],
      [3, 4],
      [4, 4],
    ]);
    expect(images).toEqual([
      { id: expect.stringMatching(/^img_/), name: 'pozo A1.TIFF', width: 4000, height: 3000, format: 'tif', bitDepth: 16, channels: 2, channelNames: ['DAPI', 'GFP'], pixelSizeUm: 0.65 },
      { id: expect.stringMatching(/^img_/), name: 'IMG_2.nef', width: 6000, height: 4000, format: 'raw', bitDepth: 8 },
      { id: expect.stringMatching(/^img_/), name: 'foto.JPEG', width: 30, height: 20, format: 'jpg', bitDepth: 8 },
      { id: expect.stringMatching(/^img_/), name: 'gris.tif', width: 8, height: 8, format: 'tif', bitDepth: 8, channels: 1 },
    ]);
    const calls = services.importImageFile.mock.calls;
    expect(calls.map((c) => c.slice(0, 3))).toEqual(images.map((i) => ['/raiz', 'p_1', i.id]));
    expect(calls[0][3]).toEqual({ path: '/fotos/pozo A1.TIFF', name: 'pozo A1.TIFF' });
    expect(calls[1][3]).toEqual({ path: '/fotos/IMG_2.nef', name: 'IMG_2.nef' });
    expect(calls[2][3]).toEqual({ name: 'foto.JPEG', bytes: dropped });
    // Paths are read by the backend, never by the page; nothing is decoded, encoded, written or cached here.
    expect(services.readLocalFile).not.toHaveBeenCalled();
    expect(drawn).toEqual([]);
    expect(services.writeImage).not.toHaveBeenCalled();
    expect(cache.primeImageUrl).not.toHaveBeenCalled();
  });

  it('keeps a calibration no microscope gives, with a note saying where the backend read it', async () => {
    services.importImageFile
      .mockResolvedValueOnce(answer({ width: 800, height: 500, format: 'tif', channels: 1, pixelSizeUm: 25400 / 3077, pixelSizeFrom: { kind: 'resolution', unit: 'inch', perUnit: 3077 } }))
      .mockResolvedValueOnce(answer({ width: 800, height: 500, format: 'tif', channels: 1, pixelSizeUm: 1 / 3, pixelSizeFrom: { kind: 'resolution', unit: 'cm', perUnit: 30000 } }));
    const result = await importImages('/raiz', 'p_1', await sourcesFromPaths(['/d/captura.tif', '/d/campo.tif']));
    expect(result.images.map((i) => i.pixelSizeUm)).toEqual([25400 / 3077, 1 / 3]);
    expect(result.notes).toEqual([
      'captura.tif: la calibración 8,2548 µm/px sale de la resolución del archivo (3.077 píxeles por pulgada) y da un campo de 6,60 × 4,13 mm, fuera de lo que toma un microscopio. Revisala en Calibración.',
    ]);
    services.importImageFile.mockResolvedValueOnce(answer({ width: 800, height: 500, format: 'tif', channels: 1, pixelSizeUm: 1 / 3, pixelSizeFrom: { kind: 'ome' } }));
    const plain = await importImages('/raiz', 'p_1', await sourcesFromPaths(['/d/campo.tif']));
    expect(plain).not.toHaveProperty('notes');
  });

  it('a failure of the backend is that file\'s line, in its own words, and the next file follows', async () => {
    services.importImageFile
      .mockRejectedValueOnce('El archivo TIFF está dañado o no es un TIFF')
      .mockRejectedValueOnce(UNREADABLE_IMAGE_TEXT)
      .mockResolvedValueOnce(answer({ width: 2, height: 2 }));
    const { images, errors } = await importImages('/raiz', 'p_1', [
      ...(await sourcesFromPaths(['/d/mal.tif', '/d/roto.png'])),
      source('bien.png', fakePicture(2, 2)),
    ]);
    expect(errors).toEqual([`mal.tif: El archivo TIFF está dañado o no es un TIFF`, `roto.png: ${UNREADABLE_IMAGE_TEXT}`]);
    expect(images.map((i) => i.name)).toEqual(['bien.png']);
  });

  it('BMP and WebP stay with the web view and are written by the page', async () => {
    services.readLocalFile.mockResolvedValueOnce(fakePicture(4, 3).buffer as ArrayBuffer);
    const { images, errors } = await importImages('/raiz', 'p_1', [source('c.bmp', fakePicture(5, 7)), ...(await sourcesFromPaths(['/d/d.webp']))]);
    expect(errors).toEqual([]);
    expect(images.map((i) => [i.name, i.format, i.width, i.height])).toEqual([
      ['c.bmp', 'bmp', 5, 7],
      ['d.webp', 'webp', 4, 3],
    ]);
    expect(services.importImageFile).not.toHaveBeenCalled();
    expect(services.readLocalFile).toHaveBeenCalledWith('/d/d.webp');
    expect(services.writeImage).toHaveBeenCalledTimes(2);
    expect(cache.primeImageUrl).toHaveBeenCalledTimes(2);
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
    expect(sources.map((s) => [s.name, s.path])).toEqual([
      ['campo 1.tif', '/home/ana/fotos/campo 1.tif'],
      ['pozo.CR2', 'C:\\Datos\\pozo.CR2'],
      ['informe.pdf', '/tmp/informe.pdf'],
    ]);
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
