// Keeps the image canvas's picture drawn without holding the page's main
// thread: a worker per picture decodes the display version (and, once the
// view is zoomed in past it, the whole picture) and draws the part the view
// shows into a bitmap the size of the container plus a margin, cut down to
// the picture's own box; the page only hands that bitmap to its canvas. A
// pan or zoom moves the bitmap with a CSS transform at once and asks for a
// new one once the view rests, or at once when the bitmap no longer covers
// the picture's part of the container or is stretched too far, the way the
// mark layer does. Where the web view lacks workers with off-screen
// canvases, or the worker cannot decode the picture, the canvas shows the
// picture in an image element instead (`failed`).
import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import type { Size, View } from './canvasView';
import { LAYER_IDLE_MS, MAX_STRETCH, layerTransform } from './useMarkLayer';
import { layerStillServes, needsWholePicture, pictureFrame, type LayerFrame } from './pictureView';
import type { PictureLevel, PictureReply, PictureRequest } from './picture.worker';
import { blobOfImageUrl } from './imageCache';

export interface PictureLayerState {
  /** URL of the display version, when there is one. */
  preview: string | null | undefined;
  /** URL of the whole picture, when it has been read. */
  src: string | null | undefined;
  view: View | null;
  size: Size;
  imgW: number;
  imgH: number;
  pixelated: boolean;
  /** Asks the host for the whole picture: the view is zoomed in past the display version. */
  onWantFull?: () => void;
}

export interface PictureLayer {
  /** False where the picture shows in an image element instead. */
  active: boolean;
  /** Which picture the canvas shows, once it shows one. */
  shown: PictureLevel | null;
}

interface PictureWorkerLike {
  postMessage(message: PictureRequest, transfer?: Transferable[]): void;
  terminate(): void;
  onmessage: ((event: MessageEvent<PictureReply>) => void) | null;
  onerror: ((event: Event) => void) | null;
}

/** True where pictures can be decoded and drawn in a worker and shown from its bitmaps. */
export function pictureWorkerSupported(): boolean {
  return (
    typeof Worker !== 'undefined' &&
    typeof OffscreenCanvas !== 'undefined' &&
    typeof createImageBitmap === 'function' &&
    typeof ImageBitmapRenderingContext !== 'undefined'
  );
}

function startPictureWorker(): PictureWorkerLike {
  return new Worker(new URL('./picture.worker.ts', import.meta.url), { type: 'module', name: 'imagen' }) as unknown as PictureWorkerLike;
}

/** What the layer keeps of one picture and its worker. */
interface Session {
  worker: PictureWorkerLike;
  seq: number;
  /** The draw in flight: the view and frame it was asked for. */
  pending: { seq: number; view: View; frame: LayerFrame } | null;
  /** Another draw is wanted once the one in flight is back. */
  dirty: boolean;
  previewW: number;
  hasFull: boolean;
  /** URLs already handed to the worker. */
  sent: Set<string>;
  askedFull: boolean;
}

/** The view and frame the bitmap on the canvas was drawn for. */
interface Drawn {
  view: View;
  frame: LayerFrame;
}

type DrawnReply = Extract<PictureReply, { kind: 'drawn' }>;

function newSession(worker: PictureWorkerLike): Session {
  return { worker, seq: 0, pending: null, dirty: false, previewW: 0, hasFull: false, sent: new Set(), askedFull: false };
}

/** Tells the host, once, that the view is zoomed in past the display version. */
function askFullIfNeeded(s: Session, state: PictureLayerState): void {
  const { view, imgW, src, onWantFull } = state;
  if (s.askedFull || src || !view || s.previewW === 0) return;
  if (!needsWholePicture(view.s, window.devicePixelRatio || 1, imgW, s.previewW)) return;
  s.askedFull = true;
  onWantFull?.();
}

/** Asks the worker for a bitmap of the current view, or marks one wanted after the draw in flight. */
function requestDraw(s: Session, state: PictureLayerState): void {
  if (s.pending) {
    s.dirty = true;
    return;
  }
  const { view, size, imgW, imgH, pixelated } = state;
  if (!view || size.width <= 0 || size.height <= 0 || (s.previewW === 0 && !s.hasFull)) return;
  const dpr = window.devicePixelRatio || 1;
  const frame = pictureFrame(size, dpr, view, imgW, imgH);
  s.seq += 1;
  s.dirty = false;
  s.pending = { seq: s.seq, view, frame };
  s.worker.postMessage({ kind: 'draw', seq: s.seq, view, frame, dpr, imgW, imgH, pixelated });
}

/**
 * Sizes and places the canvas for `frame` and hands it `bitmap`; a view
 * that moved on since the draw was asked shows as a transform. False where
 * the canvas gives no bitmap context.
 */
function showBitmap(canvas: HTMLCanvasElement, bitmap: ImageBitmap, drawn: Drawn, now: View): boolean {
  const { frame, view } = drawn;
  if (canvas.width !== frame.pixelWidth) canvas.width = frame.pixelWidth;
  if (canvas.height !== frame.pixelHeight) canvas.height = frame.pixelHeight;
  const ctx = canvas.getContext('bitmaprenderer');
  if (!ctx) return false;
  ctx.transferFromImageBitmap(bitmap);
  // The transform's origin is the container's corner, where the view's translation counts from.
  Object.assign(canvas.style, {
    left: `${-frame.mx}px`,
    top: `${-frame.my}px`,
    width: `${frame.width}px`,
    height: `${frame.height}px`,
    transformOrigin: `${frame.mx}px ${frame.my}px`,
    transform: now === view ? '' : layerTransform(view, now),
  });
  return true;
}

/**
 * The bitmap of the draw in flight, if it is the one asked for: what the
 * canvas shows now (`drawn`), or null when it shows nothing new. Any other
 * bitmap is let go.
 */
function takeBitmap(s: Session, reply: DrawnReply, canvas: HTMLCanvasElement | null, now: View | null): Drawn | null {
  const asked = s.pending;
  s.pending = null;
  if (asked && asked.seq === reply.seq && reply.bitmap && canvas) {
    const drawn = { view: asked.view, frame: asked.frame };
    if (showBitmap(canvas, reply.bitmap, drawn, now ?? asked.view)) return drawn;
  }
  reply.bitmap?.close();
  return null;
}

/** Notes what the worker has decoded: the draws it can make from now on. */
function noteDecoded(s: Session, reply: Extract<PictureReply, { kind: 'decoded' }>): void {
  if (reply.level === 'preview') s.previewW = reply.width;
  else s.hasFull = true;
}

/** Nothing to show from the worker: the image element takes over. */
function workerCannotShow(s: Session, reply: Extract<PictureReply, { kind: 'failed' }>): boolean {
  return reply.level === 'preview' || s.previewW === 0;
}

/**
 * Routes the worker's replies while its session is `live`: bitmaps to
 * `drawn`, each picture decoded to `decoded` once noted, and to `failed`
 * when nothing can be shown from the worker.
 */
function listenToWorker(
  s: Session,
  live: () => boolean,
  on: { drawn: (reply: DrawnReply) => void; decoded: () => void; failed: () => void },
): void {
  s.worker.onmessage = (event) => {
    if (!live()) return;
    const reply = event.data;
    if (reply.kind === 'drawn') {
      on.drawn(reply);
    } else if (reply.kind === 'decoded') {
      noteDecoded(s, reply);
      on.decoded();
    } else if (workerCannotShow(s, reply)) {
      on.failed();
    }
  };
  s.worker.onerror = () => {
    if (live()) on.failed();
  };
}

/** Hands each picture to the worker once, as the blob behind its URL; false when a URL has none. */
function sendPictures(s: Session, pictures: ReadonlyArray<readonly [PictureLevel, string | null | undefined]>): boolean {
  let ok = true;
  for (const [level, url] of pictures) {
    if (!url || s.sent.has(url)) continue;
    s.sent.add(url);
    const blob = blobOfImageUrl(url);
    if (blob) s.worker.postMessage({ kind: 'decode', level, blob });
    else if (level === 'preview' || s.previewW === 0) ok = false;
  }
  return ok;
}

/**
 * Follows a view change: moves the bitmap on the canvas now and answers
 * when to draw again — at once ('now') when the canvas shows nothing yet or
 * the bitmap no longer serves, else once the view rests ('idle'); 'never'
 * when the bitmap was drawn for this very view.
 */
function followView(drawn: Drawn | null, canvas: HTMLCanvasElement | null, view: View, size: Size, state: PictureLayerState): 'now' | 'idle' | 'never' {
  if (!drawn || !canvas) return 'now';
  if (drawn.view === view) return 'never';
  canvas.style.transform = layerTransform(drawn.view, view);
  return layerStillServes(drawn.view, view, drawn.frame, size, MAX_STRETCH, state) ? 'idle' : 'now';
}

export function usePictureLayer(canvasRef: RefObject<HTMLCanvasElement | null>, state: PictureLayerState): PictureLayer {
  const [supported] = useState(pictureWorkerSupported);
  const [failed, setFailed] = useState(false);
  const [shown, setShown] = useState<PictureLevel | null>(null);
  const latest = useRef(state);
  latest.current = state;
  const session = useRef<Session | null>(null);
  const drawnFor = useRef<Drawn | null>(null);
  const active = supported && !failed;
  const identity = state.preview || state.src || null;

  const askFull = useRef((s: Session) => askFullIfNeeded(s, latest.current)).current;
  const request = useRef(() => {
    if (session.current) requestDraw(session.current, latest.current);
  }).current;
  const put = useRef((s: Session, reply: DrawnReply) => {
    const drawn = takeBitmap(s, reply, canvasRef.current, latest.current.view);
    if (drawn) {
      drawnFor.current = drawn;
      setShown(reply.level);
    }
    if (s.dirty) request();
  }).current;

  // One worker per picture: another picture starts afresh.
  useEffect(() => {
    if (!active || !identity) return undefined;
    const canvas = canvasRef.current;
    const s = newSession(startPictureWorker());
    session.current = s;
    const live = () => session.current === s;
    listenToWorker(s, live, {
      drawn: (reply) => put(s, reply),
      decoded: () => {
        askFull(s);
        request();
      },
      failed: () => setFailed(true),
    });
    return () => {
      s.worker.terminate();
      if (live()) session.current = null;
      drawnFor.current = null;
      setShown(null);
      if (canvas) {
        // Gives the bitmap's memory back; the next picture draws its own.
        canvas.width = 0;
        canvas.height = 0;
      }
    };
  }, [active, identity, canvasRef, askFull, put, request]);

  // Each picture goes to the worker once, as the blob behind its URL (a
  // reference to the bytes, not a copy). A URL the image caches did not make
  // has no blob here: the image element shows it.
  const { preview, src } = state;
  useEffect(() => {
    const s = session.current;
    if (!s) return;
    const levels = [
      ['preview', preview],
      ['full', src],
    ] as const;
    if (!sendPictures(s, levels)) setFailed(true);
  }, [preview, src, identity, active]);

  // A view change moves the bitmap now and redraws it once the view rests.
  const { view, size, pixelated, imgW, imgH } = state;
  useLayoutEffect(() => {
    const s = session.current;
    if (!s || !view) return undefined;
    askFull(s);
    const next = followView(drawnFor.current, canvasRef.current, view, size, latest.current);
    if (next === 'now') request();
    if (next !== 'idle') return undefined;
    const timer = setTimeout(request, LAYER_IDLE_MS);
    return () => clearTimeout(timer);
  }, [view, size, canvasRef, askFull, request]);

  // Another size, sharpness or picture size redraws at once.
  useLayoutEffect(() => {
    request();
  }, [size, pixelated, imgW, imgH, request]);

  return { active, shown: active ? shown : null };
}
