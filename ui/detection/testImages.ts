// Test stand-ins for the stored images and the canvas: jsdom has no 2-D
// canvas, so detection tests use a canvas that records what is drawn and
// "encodes" its own size, quality and type into the Base64 text it answers.
// The request-image workers run in place, over the same canvas.

import { createRequestImageHandler, type DrawingCanvas } from './requestImageCore';
import { RequestImagePool, type RequestImageWorkerLike } from './requestImagePool';

export interface FakeImage {
  naturalWidth: number;
  naturalHeight: number;
  key: string;
}

export interface DrawCall {
  op: string;
  args: unknown[];
}

export interface FakeCanvas {
  width: number;
  height: number;
  calls: DrawCall[];
  getContext: (kind: string) => unknown;
  toDataURL: (type?: string, quality?: number) => string;
  convertToBlob: (options: { type: string; quality: number }) => Promise<Blob>;
}

/** What a fake encoded image tells about the canvas it came from. */
export interface EncodedInfo {
  w: number;
  h: number;
  q?: number;
}

export const fakeImages = new Map<string, FakeImage>();
export const canvases: FakeCanvas[] = [];
export const encoder = { jpeg: true };
/** Stored pictures decoded by the request-image workers, in order ("project/image"). */
export const decodes: string[] = [];
/** Pins held on stored images ("project/image" → holders), as the cache would count them. */
export const imagePins = new Map<string, number>();
/** Stored images drawn onto a canvas while nobody held a pin on them. */
export const unpinnedDraws: string[] = [];

export function addFakeImage(projectId: string, imageId: string, width: number, height: number): void {
  const key = `${projectId}/${imageId}`;
  fakeImages.set(key, { naturalWidth: width, naturalHeight: height, key });
}

export function resetFakes(): void {
  fakeImages.clear();
  canvases.length = 0;
  encoder.jpeg = true;
  imagePins.clear();
  unpinnedDraws.length = 0;
  decodes.length = 0;
}

function toBase64(text: string): string {
  return btoa(text);
}

export function createFakeCanvas(width: number, height: number): FakeCanvas {
  const calls: DrawCall[] = [];
  const state: Record<string, unknown> = {};
  const ctx = new Proxy(state, {
    get(target, prop: string) {
      if (prop in target) return target[prop];
      if (prop === 'measureText') return (text: string) => ({ width: text.length * 6 });
      if (prop === 'getImageData') return (_x: number, _y: number, w: number, h: number) => ({ width: w, height: h, data: new Uint8ClampedArray(w * h * 4) });
      return (...args: unknown[]) => {
        if (prop === 'drawImage' && !imagePins.get((args[0] as FakeImage).key)) unpinnedDraws.push((args[0] as FakeImage).key);
        calls.push({ op: prop, args: prop === 'drawImage' ? [(args[0] as FakeImage).key, ...args.slice(1)] : args });
      };
    },
    set(target, prop: string, value) {
      target[prop] = value;
      calls.push({ op: `set ${prop}`, args: [value] });
      return true;
    },
  });
  const canvas: FakeCanvas = {
    width,
    height,
    calls,
    getContext: () => ctx,
    toDataURL(type?: string, quality?: number) {
      if (canvas.width === 0 || canvas.height === 0) return 'data:,';
      const info = toBase64(JSON.stringify({ w: canvas.width, h: canvas.height, q: quality }).padEnd(48));
      if (type === 'image/jpeg' && encoder.jpeg) return `data:image/jpeg;base64,/9j/${info}`;
      return `data:image/png;base64,iVBORw0K${info}`;
    },
    async convertToBlob({ type, quality }) {
      if (canvas.width === 0 || canvas.height === 0) return new Blob([]);
      const info = new TextEncoder().encode(JSON.stringify({ w: canvas.width, h: canvas.height, q: quality }).padEnd(48));
      const jpeg = type === 'image/jpeg' && encoder.jpeg;
      const head = jpeg ? [0xff, 0xd8, 0xff] : [0x89, 0x50, 0x4e, 0x47];
      return new Blob([new Uint8Array(head), info], { type: jpeg ? 'image/jpeg' : 'image/png' });
    },
  };
  canvases.push(canvas);
  return canvas;
}

/** Reads back the canvas size and quality of a fake encoded image. */
export function encodedInfo(base64: string): EncodedInfo {
  return JSON.parse(atob(base64.slice(4)).trim()) as EncodedInfo;
}

/** Module stand-ins for vi.mock. */
async function fakeUrl(projectId: string, imageId: string): Promise<string> {
  const key = `${projectId}/${imageId}`;
  if (!fakeImages.has(key)) throw new Error('No se encontró la imagen');
  return `blob:${key}`;
}

async function fakeElement(url: string): Promise<FakeImage> {
  const image = fakeImages.get(url.slice(5));
  if (!image) throw new Error('No se pudo decodificar la imagen');
  return image;
}

function holdPin(key: string): () => void {
  imagePins.set(key, (imagePins.get(key) ?? 0) + 1);
  let released = false;
  return () => {
    if (released) return;
    released = true;
    const left = (imagePins.get(key) ?? 1) - 1;
    if (left > 0) imagePins.set(key, left);
    else imagePins.delete(key);
  };
}

export const imageCacheMock = {
  loadImageUrl: fakeUrl,
  loadImageElement: fakeElement,
  pinImageUrl: (projectId: string, imageId: string) => ({ url: fakeUrl(projectId, imageId), release: holdPin(`${projectId}/${imageId}`) }),
  pinThumbnailUrl: (projectId: string, imageId: string) => ({ url: fakeUrl(projectId, imageId), release: holdPin(`${projectId}/${imageId}`) }),
  pinDisplayImageUrl: (projectId: string, imageId: string) => ({ url: fakeUrl(projectId, imageId), release: holdPin(`${projectId}/${imageId}`) }),
  withStoredImage: async <T>(projectId: string, imageId: string, work: (image: FakeImage) => T | Promise<T>): Promise<T> => {
    const release = holdPin(`${projectId}/${imageId}`);
    try {
      return await work(await fakeElement(await fakeUrl(projectId, imageId)));
    } finally {
      release();
    }
  },
};

export const importImagesMock = {
  createCanvas: (width: number, height: number) => createFakeCanvas(width, height),
};

/**
 * A request-image pool whose workers run in this thread over the fake
 * canvas, decoding the fake pictures (each decode noted in `decodes`).
 */
export function fakeRequestImagePool(size = 2): RequestImagePool {
  return new RequestImagePool(() => {
    const handler = createRequestImageHandler({
      async decode(source) {
        const image = fakeImages.get(String(source).slice(5));
        if (!image) throw new Error('No se pudo decodificar la imagen');
        decodes.push(image.key);
        return { width: image.naturalWidth, height: image.naturalHeight, key: image.key } as FakeImage & { width: number; height: number };
      },
      canvas: (width, height) => createFakeCanvas(width, height) as unknown as DrawingCanvas,
      keep: 2,
    });
    const worker: RequestImageWorkerLike = {
      onmessage: null,
      onerror: null,
      postMessage(message) {
        if ('forget' in message) handler.forget();
        else void handler.handle(message).then((reply) => worker.onmessage?.({ data: reply } as MessageEvent));
      },
      terminate() {},
    };
    return worker;
  }, size);
}
