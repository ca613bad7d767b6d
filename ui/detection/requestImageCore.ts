// How one image for the AI is made from a decoded stored picture: the whole
// picture reduced to 1536 px, one tile of it, or the crop of a hand-marked
// cell, drawn with high-quality smoothing, adjusted with the display pixel
// loop and encoded as JPEG, with the checks that the encoder really wrote a
// JPEG and that the image is not empty. The request-image workers run this;
// the canvas and the decoder come in from outside, so tests run it in place.

import { applyDisplayToPixels, isNeutralDisplay } from '../images/display';
import type { Box, DisplaySettings } from '../project/types';
import {
  AI_JPEG_QUALITY,
  EMPTY_CANVAS_TEXT,
  EXAMPLE_JPEG_QUALITY,
  MARK_OUTSIDE_TEXT,
  NOT_JPEG_TEXT,
  exampleCropGeometry,
  fitLongestSide,
} from './requestGeometry';

/** Which image of a stored picture is wanted. */
export type RequestImageSpec =
  | { kind: 'whole'; longest: number }
  /** A rectangle in pixels of the full picture. */
  | { kind: 'tile'; tile: Box; longest: number }
  /** A mark in fractions of the picture, with its margin and largest side. */
  | { kind: 'crop'; mark: Box; pad: number; max: number };

/** A decoded picture: an ImageBitmap in the worker. */
export interface DecodedPicture {
  readonly width: number;
  readonly height: number;
  close?(): void;
}

/** The canvas the core draws on: an OffscreenCanvas in the worker. */
export interface DrawingCanvas {
  getContext(kind: '2d', options?: { willReadFrequently?: boolean }): DrawingContext | null;
  convertToBlob(options: { type: string; quality: number }): Promise<Blob>;
}

export interface DrawingContext {
  imageSmoothingEnabled: boolean;
  imageSmoothingQuality: ImageSmoothingQuality;
  drawImage(image: never, sx: number, sy: number, sw: number, sh: number, dx: number, dy: number, dw: number, dh: number): void;
  getImageData(x: number, y: number, w: number, h: number): ImageData;
  putImageData(data: ImageData, x: number, y: number): void;
}

/** Reads a Blob as Base64 text; the worker passes the web view's own reader (`FileReaderSync`). */
export type Base64Reader = (blob: Blob) => Promise<string>;

/** Base64 text of bytes, in slices small enough for one call each. */
export function bytesToBase64(bytes: Uint8Array): string {
  const SLICE = 0x8000;
  let binary = '';
  for (let at = 0; at < bytes.length; at += SLICE) {
    binary += String.fromCharCode(...bytes.subarray(at, at + SLICE));
  }
  return btoa(binary);
}

interface Plan {
  region: Box;
  width: number;
  height: number;
  quality: number;
}

function planOf(picture: DecodedPicture, spec: RequestImageSpec): Plan {
  const W = picture.width;
  const H = picture.height;
  if (!(W > 0 && H > 0)) throw new Error(EMPTY_CANVAS_TEXT);
  if (spec.kind === 'whole') {
    return { region: { x: 0, y: 0, w: W, h: H }, ...fitLongestSide(W, H, spec.longest), quality: AI_JPEG_QUALITY };
  }
  if (spec.kind === 'tile') {
    const { tile } = spec;
    if (!(tile.w > 0 && tile.h > 0)) throw new Error(EMPTY_CANVAS_TEXT);
    return { region: tile, ...fitLongestSide(tile.w, tile.h, spec.longest), quality: AI_JPEG_QUALITY };
  }
  const g = exampleCropGeometry(spec.mark, W, H, spec.pad, spec.max);
  if (!g) throw new Error(MARK_OUTSIDE_TEXT);
  return { region: { x: g.sx, y: g.sy, w: g.sw, h: g.sh }, width: g.width, height: g.height, quality: EXAMPLE_JPEG_QUALITY };
}

/**
 * The image `spec` asks for, as the Base64 text of a JPEG. Fails with a
 * clear text when the encoder answered another type or nothing at all.
 */
export async function encodeRequestImage(
  picture: DecodedPicture,
  spec: RequestImageSpec,
  display: DisplaySettings | null | undefined,
  makeCanvas: (width: number, height: number) => DrawingCanvas,
  readBase64: Base64Reader = async (blob) => bytesToBase64(new Uint8Array(await blob.arrayBuffer())),
): Promise<string> {
  const { region, width, height, quality } = planOf(picture, spec);
  const canvas = makeCanvas(width, height);
  // Drawn in memory: the pixels are read back (adjustments, encoding), and
  // a canvas on the graphics card would make every read-back wait for it.
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  if (!ctx) throw new Error('No se pudo preparar el lienzo de la imagen.');
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = 'high';
  ctx.drawImage(picture as never, region.x, region.y, region.w, region.h, 0, 0, width, height);
  if (display && !isNeutralDisplay(display)) {
    const pixels = ctx.getImageData(0, 0, width, height);
    applyDisplayToPixels(pixels, display);
    ctx.putImageData(pixels, 0, 0);
  }
  const blob = await canvas.convertToBlob({ type: 'image/jpeg', quality });
  if (blob.size === 0) throw new Error(EMPTY_CANVAS_TEXT);
  if (blob.type !== 'image/jpeg') throw new Error(NOT_JPEG_TEXT);
  const base64 = await readBase64(blob);
  // Every JPEG stream starts with the SOI marker FF D8 FF, "/9j/" in Base64;
  // an encoder that cannot write JPEG answers PNG instead.
  if (!base64.startsWith('/9j/')) throw new Error(NOT_JPEG_TEXT);
  return base64;
}

/**
 * Where a worker reads a stored picture: an object URL, or the backend call
 * that answers the stored file.
 */
export type PictureSource = string | { url: string; init: { method: string; headers: Record<string, string>; body: string } };

/** One image asked of a worker. */
export interface RequestImageJob {
  job: number;
  /** Names the picture: the same key is the same decoded picture. */
  key: string;
  source: PictureSource;
  spec: RequestImageSpec;
  display: DisplaySettings | null;
}

/** Asks a worker to let go of every decoded picture it keeps. */
export interface ForgetPictures {
  forget: true;
}

export type RequestImageMessage = RequestImageJob | ForgetPictures;

export type RequestImageReply = { job: number; base64: string } | { job: number; error: string };

export const UNREADABLE_PICTURE_TEXT = 'No se pudo leer la imagen guardada';

export interface RequestImageDeps {
  decode(source: PictureSource): Promise<DecodedPicture>;
  canvas(width: number, height: number): DrawingCanvas;
  readBase64?: Base64Reader;
  /** Decoded pictures kept for later jobs, the least recently used going first. */
  keep: number;
}

/**
 * A worker's work: jobs one after the other, each picture decoded once and
 * kept for the jobs that follow (a picture's tiles, several crops of one
 * training image), up to `keep` pictures.
 */
export function createRequestImageHandler(deps: RequestImageDeps) {
  const pictures = new Map<string, Promise<DecodedPicture>>();
  let queue: Promise<unknown> = Promise.resolve();

  const close = (picture: Promise<DecodedPicture>) => picture.then((p) => p.close?.(), () => undefined);

  function pictureOf(key: string, source: PictureSource): Promise<DecodedPicture> {
    const kept = pictures.get(key);
    if (kept) {
      pictures.delete(key);
      pictures.set(key, kept);
      return kept;
    }
    const decoded = deps.decode(source).catch(() => {
      if (pictures.get(key) === decoded) pictures.delete(key);
      throw new Error(UNREADABLE_PICTURE_TEXT);
    });
    pictures.set(key, decoded);
    for (const [old, picture] of pictures) {
      if (pictures.size <= Math.max(1, deps.keep)) break;
      pictures.delete(old);
      void close(picture);
    }
    return decoded;
  }

  async function run(job: RequestImageJob): Promise<RequestImageReply> {
    try {
      const picture = await pictureOf(job.key, job.source);
      return { job: job.job, base64: await encodeRequestImage(picture, job.spec, job.display, deps.canvas, deps.readBase64) };
    } catch (err) {
      return { job: job.job, error: err instanceof Error ? err.message : String(err) };
    }
  }

  return {
    handle(job: RequestImageJob): Promise<RequestImageReply> {
      const done = queue.then(() => run(job));
      queue = done;
      return done;
    },
    forget(): void {
      for (const picture of pictures.values()) void close(picture);
      pictures.clear();
    },
    /** For tests: the keys of the pictures kept now. */
    kept: () => [...pictures.keys()],
  };
}
