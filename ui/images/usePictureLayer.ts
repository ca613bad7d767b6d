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

export function usePictureLayer(canvasRef: RefObject<HTMLCanvasElement | null>, state: PictureLayerState): PictureLayer {
  const [supported] = useState(pictureWorkerSupported);
  const [failed, setFailed] = useState(false);
  const [shown, setShown] = useState<PictureLevel | null>(null);
  const latest = useRef(state);
  latest.current = state;
  const session = useRef<Session | null>(null);
  // The view and frame the bitmap on the canvas was drawn for.
  const drawnFor = useRef<{ view: View; frame: LayerFrame } | null>(null);
  const active = supported && !failed;
  const identity = state.preview || state.src || null;

  const askFull = useRef((s: Session) => {
    const { view, imgW, src, onWantFull } = latest.current;
    if (s.askedFull || src || !view || s.previewW === 0) return;
    if (!needsWholePicture(view.s, window.devicePixelRatio || 1, imgW, s.previewW)) return;
    s.askedFull = true;
    onWantFull?.();
  }).current;

  const request = useRef(() => {
    const s = session.current;
    if (!s) return;
    if (s.pending) {
      s.dirty = true;
      return;
    }
    const { view, size, imgW, imgH, pixelated } = latest.current;
    if (!view || size.width <= 0 || size.height <= 0 || (s.previewW === 0 && !s.hasFull)) return;
    const dpr = window.devicePixelRatio || 1;
    const frame = pictureFrame(size, dpr, view, imgW, imgH);
    s.seq += 1;
    s.dirty = false;
    s.pending = { seq: s.seq, view, frame };
    s.worker.postMessage({ kind: 'draw', seq: s.seq, view, frame, dpr, imgW, imgH, pixelated });
  }).current;

  const put = useRef((s: Session, reply: Extract<PictureReply, { kind: 'drawn' }>) => {
    const asked = s.pending;
    s.pending = null;
    const canvas = canvasRef.current;
    if (asked && asked.seq === reply.seq && reply.bitmap && canvas) {
      const { frame, view } = asked;
      if (canvas.width !== frame.pixelWidth) canvas.width = frame.pixelWidth;
      if (canvas.height !== frame.pixelHeight) canvas.height = frame.pixelHeight;
      const ctx = canvas.getContext('bitmaprenderer');
      if (ctx) {
        ctx.transferFromImageBitmap(reply.bitmap);
        const now = latest.current.view ?? view;
        // The transform's origin is the container's corner, where the view's translation counts from.
        Object.assign(canvas.style, {
          left: `${-frame.mx}px`,
          top: `${-frame.my}px`,
          width: `${frame.width}px`,
          height: `${frame.height}px`,
          transformOrigin: `${frame.mx}px ${frame.my}px`,
          transform: now === view ? '' : layerTransform(view, now),
        });
        drawnFor.current = { view, frame };
        setShown(reply.level);
      } else {
        reply.bitmap.close();
      }
    } else {
      reply.bitmap?.close();
    }
    if (s.dirty) request();
  }).current;

  // One worker per picture: another picture starts afresh.
  useEffect(() => {
    if (!active || !identity) return undefined;
    const canvas = canvasRef.current;
    const worker = startPictureWorker();
    const s: Session = { worker, seq: 0, pending: null, dirty: false, previewW: 0, hasFull: false, sent: new Set(), askedFull: false };
    session.current = s;
    worker.onmessage = (event) => {
      if (session.current !== s) return;
      const reply = event.data;
      if (reply.kind === 'drawn') {
        put(s, reply);
      } else if (reply.kind === 'decoded') {
        if (reply.level === 'preview') s.previewW = reply.width;
        else s.hasFull = true;
        askFull(s);
        request();
      } else if (reply.level === 'preview' || s.previewW === 0) {
        // Nothing to show from the worker: the image element takes over.
        setFailed(true);
      }
    };
    worker.onerror = () => {
      if (session.current === s) setFailed(true);
    };
    return () => {
      worker.terminate();
      if (session.current === s) session.current = null;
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
    for (const [level, url] of [
      ['preview', preview],
      ['full', src],
    ] as const) {
      if (!url || s.sent.has(url)) continue;
      s.sent.add(url);
      const blob = blobOfImageUrl(url);
      if (blob) s.worker.postMessage({ kind: 'decode', level, blob });
      else if (level === 'preview' || s.previewW === 0) setFailed(true);
    }
  }, [preview, src, identity, active]);

  // A view change moves the bitmap now and redraws it once the view rests.
  const { view, size, pixelated, imgW, imgH } = state;
  useLayoutEffect(() => {
    const s = session.current;
    const canvas = canvasRef.current;
    if (!s || !view) return undefined;
    askFull(s);
    const drawn = drawnFor.current;
    if (!drawn || !canvas) {
      request();
      return undefined;
    }
    if (drawn.view === view) return undefined;
    canvas.style.transform = layerTransform(drawn.view, view);
    if (!layerStillServes(drawn.view, view, drawn.frame, size, MAX_STRETCH, latest.current)) {
      request();
      return undefined;
    }
    const timer = setTimeout(request, LAYER_IDLE_MS);
    return () => clearTimeout(timer);
  }, [view, size, canvasRef, askFull, request]);

  // Another size, sharpness or picture size redraws at once.
  useLayoutEffect(() => {
    request();
  }, [size, pixelated, imgW, imgH, request]);

  return { active, shown: active ? shown : null };
}
