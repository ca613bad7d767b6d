// Keeps the image canvas's picture drawn without holding the page's main
// thread: a worker per picture decodes the screen version (the canvas's
// size) and after it the display version (and, once the view is zoomed in
// past that, the whole picture) and draws the part the view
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
import { DISPLAY_IMAGE_SIDE, blobOfImageUrl, displayImageCached, pinScreenImageUrl } from './imageCache';
import { lastCanvasPixels, noteCanvasPixels, screenVersionSide } from './screenVersion';
import { warmCommandFetchWorker } from '../shell/bridge';

export interface PictureLayerState {
  /** URL of the screen version, shown until the display version is in. */
  screen?: string | null;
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

/**
 * A worker started before a canvas asked for one: the screen version it was
 * given to decode already (its URL), and its replies until a canvas takes it.
 */
interface SpareWorker {
  worker: PictureWorkerLike;
  screen: string | null;
  replies: MessageEvent<PictureReply>[];
}

let spare: SpareWorker | null = null;

/**
 * Starts a picture worker ahead of need, as a screen that is about to show
 * a canvas does: the worker's own start then overlaps the reading of the
 * picture, and the screen version on its way (`screen`, its URL once read)
 * is decoded as soon as it is in, not once the canvas has been shown it.
 * The next canvas takes the worker, and its decoding if it shows that
 * picture.
 */
export function warmPictureWorker(screen?: Promise<string>): void {
  // The picture's versions are fetched by a worker of their own: it starts now as well.
  warmCommandFetchWorker();
  if (!pictureWorkerSupported()) return;
  if (!spare) {
    const made: SpareWorker = { worker: startPictureWorker(), screen: null, replies: [] };
    made.worker.onmessage = (event) => made.replies.push(event);
    spare = made;
  }
  const waiting = spare;
  void screen?.then(
    (url) => {
      const blob = blobOfImageUrl(url);
      if (spare !== waiting || waiting.screen !== null || !blob) return;
      waiting.screen = url;
      waiting.worker.postMessage({ kind: 'decode', level: 'screen', blob });
    },
    () => undefined,
  );
}

/**
 * Readies a stored picture that a canvas is about to open (as the user
 * clicks it): its screen version is read at the size of the canvas laid out
 * or told last, as the canvas will read it, and decoded by a worker started
 * now. Without a screen version to read, only the worker starts.
 */
export function prepareStoredPicture(projectId: string, imageId: string): void {
  const side = displayImageCached(projectId, imageId) ? 0 : screenVersionSide(lastCanvasPixels(), DISPLAY_IMAGE_SIDE);
  if (side === 0 || !pictureWorkerSupported()) {
    warmPictureWorker();
    return;
  }
  const pinned = pinScreenImageUrl(projectId, imageId, side);
  warmPictureWorker(pinned.url);
  // Held until read: by then the canvas holds it itself.
  pinned.url.then(pinned.release, pinned.release);
}

/** The spare worker, or a new one; a spare that decodes another picture than `screen` is let go. */
function takePictureWorker(screen: string | null | undefined): SpareWorker {
  const taken = spare;
  spare = null;
  if (taken && (taken.screen === null || taken.screen === screen)) return taken;
  taken?.worker.terminate();
  return { worker: startPictureWorker(), screen: null, replies: [] };
}

/** What the layer keeps of one picture and its worker. */
interface Session {
  worker: PictureWorkerLike;
  seq: number;
  /** The draw in flight: the view and frame it was asked for. */
  pending: { seq: number; view: View; frame: LayerFrame } | null;
  /** Another draw is wanted once the one in flight is back. */
  dirty: boolean;
  screenW: number;
  previewW: number;
  hasFull: boolean;
  /** URLs already handed to the worker. */
  sent: Set<string>;
  askedFull: boolean;
  /**
   * The screen version went to the worker and is not shown yet: the larger
   * pictures wait, so that their decoding does not hold up its drawing.
   */
  holdLarger: boolean;
}

/** Which picture the layer shows: kept while any of its URLs stays, whichever came first. */
interface PictureIdentity {
  id: string;
  urls: Set<string>;
}

/** The view and frame the bitmap on the canvas was drawn for. */
interface Drawn {
  view: View;
  frame: LayerFrame;
}

type DrawnReply = Extract<PictureReply, { kind: 'drawn' }>;

function newSession(worker: PictureWorkerLike): Session {
  return { worker, seq: 0, pending: null, dirty: false, screenW: 0, previewW: 0, hasFull: false, sent: new Set(), askedFull: false, holdLarger: false };
}

/**
 * The picture behind `urls` (screen, display and whole versions): the same
 * as `previous` while one of its URLs stays, so that a version coming in
 * later joins the worker that shows the others; else a new one, or none.
 */
function pictureIdentity(previous: PictureIdentity | null, urls: ReadonlyArray<string | null | undefined>): PictureIdentity | null {
  const present = urls.filter((url): url is string => !!url);
  if (present.length === 0) return null;
  if (previous && present.some((url) => previous.urls.has(url))) {
    for (const url of present) previous.urls.add(url);
    return previous;
  }
  return { id: present[0], urls: new Set(present) };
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
  if (!view || size.width <= 0 || size.height <= 0 || (s.screenW === 0 && s.previewW === 0 && !s.hasFull)) return;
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
  if (reply.level === 'screen') s.screenW = reply.width;
  else if (reply.level === 'preview') s.previewW = reply.width;
  else s.hasFull = true;
}

/**
 * Nothing to show from the worker: the image element takes over. A screen
 * version that fails only lets the display version go without waiting.
 */
function workerCannotShow(s: Session, reply: Extract<PictureReply, { kind: 'failed' }>): boolean {
  if (reply.level === 'screen') {
    s.holdLarger = false;
    return false;
  }
  return reply.level === 'preview' || s.previewW === 0;
}

/**
 * Routes the worker's replies while its session is `live`: bitmaps to
 * `drawn`, each picture decoded to `decoded` once noted, and a failure to
 * `failed` when nothing can be shown from the worker, else to `released`
 * (the pictures held back for it may go).
 */
function listenToWorker(
  s: Session,
  live: () => boolean,
  on: { drawn: (reply: DrawnReply) => void; decoded: () => void; failed: () => void; released: () => void },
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
    } else {
      on.released();
    }
  };
  s.worker.onerror = () => {
    if (live()) on.failed();
  };
}

/**
 * Hands each picture of `state` to the worker once, as the blob behind its
 * URL (a reference to the bytes, not a copy), the screen version first and
 * the larger ones once it is shown; false when a URL the worker needs has no
 * blob (the image caches did not make it).
 */
function sendPictures(s: Session, state: PictureLayerState): boolean {
  const pictures = [
    ['screen', state.screen],
    ['preview', state.preview],
    ['full', state.src],
  ] as const;
  let ok = true;
  for (const [level, url] of pictures) {
    if (!url || s.sent.has(url) || (level !== 'screen' && s.holdLarger)) continue;
    s.sent.add(url);
    const blob = blobOfImageUrl(url);
    if (blob) {
      s.worker.postMessage({ kind: 'decode', level, blob });
      if (level === 'screen' && s.previewW === 0 && !s.hasFull) s.holdLarger = true;
    } else if (level === 'preview' || (level === 'full' && s.previewW === 0)) {
      ok = false;
    }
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
  const picture = useRef<PictureIdentity | null>(null);
  picture.current = pictureIdentity(picture.current, [state.screen, state.preview, state.src]);
  const identity = picture.current?.id ?? null;

  const askFull = useRef((s: Session) => askFullIfNeeded(s, latest.current)).current;
  const request = useRef(() => {
    if (session.current) requestDraw(session.current, latest.current);
  }).current;
  const sendHeld = useRef((s: Session) => {
    s.holdLarger = false;
    if (!sendPictures(s, latest.current)) setFailed(true);
  }).current;
  const put = useRef((s: Session, reply: DrawnReply) => {
    const drawn = takeBitmap(s, reply, canvasRef.current, latest.current.view);
    if (drawn) {
      drawnFor.current = drawn;
      setShown(reply.level);
      if (s.holdLarger) sendHeld(s);
    }
    if (s.dirty) request();
  }).current;

  // A canvas whose picture is still being read has its worker started meanwhile.
  useEffect(() => {
    if (active) warmPictureWorker();
  }, [active]);

  // One worker per picture: another picture starts afresh.
  useEffect(() => {
    if (!active || !identity) return undefined;
    const canvas = canvasRef.current;
    const taken = takePictureWorker(latest.current.screen);
    const s = newSession(taken.worker);
    if (taken.screen) {
      s.sent.add(taken.screen);
      s.holdLarger = true;
    }
    session.current = s;
    const live = () => session.current === s;
    listenToWorker(s, live, {
      drawn: (reply) => put(s, reply),
      decoded: () => {
        askFull(s);
        request();
      },
      failed: () => setFailed(true),
      released: () => sendHeld(s),
    });
    // What the worker answered before it was taken.
    for (const event of taken.replies) s.worker.onmessage?.(event);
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
  }, [active, identity, canvasRef, askFull, put, request, sendHeld]);

  // Each picture goes to the worker once. A URL the image caches did not
  // make has no blob here: the image element shows it.
  const { screen, preview, src } = state;
  useEffect(() => {
    const s = session.current;
    if (s && !sendPictures(s, latest.current)) setFailed(true);
  }, [screen, preview, src, identity, active]);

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

  // Another size, sharpness or picture size redraws at once. The size is
  // what the next picture opened is first read at.
  useLayoutEffect(() => {
    noteCanvasPixels(Math.max(size.width, size.height) * (window.devicePixelRatio || 1));
    request();
  }, [size, pixelated, imgW, imgH, request]);

  return { active, shown: active ? shown : null };
}
