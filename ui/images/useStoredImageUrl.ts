// The object URL of a stored image for as long as a component shows it: the
// image is pinned in the URL cache while mounted and released on change or
// unmount, so the cache may free it afterwards.

import { useCallback, useEffect, useState, useSyncExternalStore } from 'react';
import { DISPLAY_IMAGE_SIDE, displayImageCached, pinDisplayImageUrl, pinImageUrl, pinScreenImageUrl, pinThumbnailUrl } from './imageCache';
import { lastCanvasPixels, screenVersionSide, subscribeCanvasPixels } from './screenVersion';

export interface StoredImageUrlOptions {
  /**
   * Hands the URL over only once the web view has decoded the picture. An
   * <img> shown before that decodes it while painting, on the page's main
   * thread (hundreds of milliseconds for a large picture); `decode()` does
   * it on the web view's decoding threads, and the element that then shows
   * the same URL paints the decoded frame.
   */
  decoded?: boolean;
  /** The image's thumbnail (a small picture) rather than the image. */
  thumbnail?: boolean;
  /** The image's display version (a screen-size picture) rather than the image. */
  display?: boolean;
  /** The image's screen version this many pixels long (a canvas-size picture) rather than the image. */
  screenSide?: number;
}

function pinOf(projectId: string, imageId: string, options: StoredImageUrlOptions) {
  if (options.thumbnail) return pinThumbnailUrl(projectId, imageId);
  if (options.screenSide) return pinScreenImageUrl(projectId, imageId, options.screenSide);
  if (options.display) return pinDisplayImageUrl(projectId, imageId);
  return pinImageUrl(projectId, imageId);
}

/** Resolves once the picture behind `url` is decoded; a failure to decode still resolves (the <img> shows what it can). */
function decodeImageUrl(url: string): { done: Promise<HTMLImageElement | null>; cancel: () => void } {
  if (typeof Image === 'undefined') return { done: Promise.resolve(null), cancel: () => undefined };
  const img = new Image();
  img.decoding = 'async';
  img.src = url;
  const done = typeof img.decode === 'function' ? img.decode().then(() => img, () => img) : Promise.resolve(img);
  return {
    done,
    cancel: () => {
      // Stops a decode nobody waits for any more.
      img.src = '';
    },
  };
}

/** The URL, or undefined while loading, after a failure or without both ids. */
export function useStoredImageUrl(
  projectId: string | undefined,
  imageId: string | undefined,
  options: StoredImageUrlOptions = {},
): string | undefined {
  const { decoded = false, thumbnail = false, display = false, screenSide = 0 } = options;
  // The URL is kept with the ids it belongs to, so a change of ids shows
  // nothing at once instead of the previous image.
  const [state, setState] = useState<{ key: string; url: string } | undefined>(undefined);
  const key = projectId && imageId ? `${projectId}/${imageId}` : '';

  useEffect(() => {
    if (!projectId || !imageId) return undefined;
    let live = true;
    let cancelDecode: () => void = () => undefined;
    // The decoding element is held while the URL is shown, so its decoded
    // frame is not let go before the shown element paints.
    let holder: HTMLImageElement | null = null;
    const pinned = pinOf(projectId, imageId, { thumbnail, display, screenSide });
    const current = `${projectId}/${imageId}`;
    pinned.url.then(
      (url) => {
        if (!live) return;
        if (!decoded) {
          setState({ key: current, url });
          return;
        }
        const decoding = decodeImageUrl(url);
        cancelDecode = decoding.cancel;
        void decoding.done.then((img) => {
          if (!live) return;
          holder = img;
          setState({ key: current, url });
        });
      },
      () => {
        if (live) setState(undefined);
      },
    );
    return () => {
      live = false;
      if (holder === null) cancelDecode();
      holder = null;
      pinned.release();
    };
  }, [projectId, imageId, decoded, thumbnail, display, screenSide]);

  return state && key !== '' && state.key === key ? state.url : undefined;
}

/** What an image canvas shows of a stored image (see `useStoredPicture`). */
export interface StoredPicture {
  /** The screen version's URL (the canvas's size), once read, when the picture is opened afresh. */
  screen: string | undefined;
  /** The display version's URL, once read. */
  preview: string | undefined;
  /** The whole picture's URL, once asked for with `wantFull` and read. */
  src: string | undefined;
  /** Asks for the whole picture (the view was zoomed in past the display version). */
  wantFull: () => void;
}

/**
 * The side of the screen version to read first for the picture `key`, or 0
 * for none: its display version is cached already, or the canvases are as
 * large as one. Chosen once a picture, at the size of the canvas laid out
 * last (a canvas opening with its picture is laid out a frame later: until
 * then, `waiting`).
 */
function useScreenSide(key: string, projectId: string | undefined, imageId: string | undefined): { side: number; waiting: boolean } {
  const canvasPixels = useSyncExternalStore(subscribeCanvasPixels, lastCanvasPixels);
  const [chosen, setChosen] = useState<{ key: string; side: number } | null>(null);
  if (key !== '' && chosen?.key !== key) {
    const cached = !!projectId && !!imageId && displayImageCached(projectId, imageId);
    if (cached || canvasPixels > 0) setChosen({ key, side: cached ? 0 : screenVersionSide(canvasPixels, DISPLAY_IMAGE_SIDE) });
  }
  if (key === '' || chosen?.key !== key) return { side: 0, waiting: key !== '' };
  return { side: chosen.side, waiting: false };
}

/** How long the display version waits for a screen version that does not come (ms). */
const SCREEN_WAIT_MS = 1500;

/** True once `key` has been `waiting` for `ms`, until another key. */
function useWaitedFor(key: string, waiting: boolean, ms: number): boolean {
  const [late, setLate] = useState('');
  useEffect(() => {
    if (!waiting || key === '') return undefined;
    const timer = setTimeout(() => setLate(key), ms);
    return () => clearTimeout(timer);
  }, [key, waiting, ms]);
  return key !== '' && late === key;
}

/**
 * A stored image for an image canvas, as large-image viewers read a
 * pyramid: a version the canvas's size first, then the display version,
 * and the whole picture only once the canvas asks for it, so opening a
 * large picture neither moves nor decodes it. Each is pinned while shown.
 */
export function useStoredPicture(projectId: string | undefined, imageId: string | undefined): StoredPicture {
  const key = projectId && imageId ? `${projectId}/${imageId}` : '';
  // The key the whole picture was asked for: another image starts again from its display version.
  const [fullFor, setFullFor] = useState('');
  const { side, waiting } = useScreenSide(key, projectId, imageId);
  const screen = useStoredImageUrl(side > 0 ? projectId : undefined, side > 0 ? imageId : undefined, { screenSide: side });
  // The display version is read once the screen version is in (or none is
  // coming): both at once would slow the first. One that does not come (no
  // canvas laid out, a failed read) holds it back only so long.
  const screenPending = waiting || (side > 0 && screen === undefined);
  const late = useWaitedFor(key, screenPending, SCREEN_WAIT_MS);
  const displayNow = !screenPending || late;
  const preview = useStoredImageUrl(displayNow ? projectId : undefined, displayNow ? imageId : undefined, DISPLAY);
  const full = key !== '' && fullFor === key;
  const src = useStoredImageUrl(full ? projectId : undefined, full ? imageId : undefined);
  const wantFull = useCallback(() => setFullFor(key), [key]);
  return { screen, preview, src, wantFull };
}

const DISPLAY: StoredImageUrlOptions = { display: true };
