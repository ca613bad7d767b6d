// The object URL of a stored image for as long as a component shows it: the
// image is pinned in the URL cache while mounted and released on change or
// unmount, so the cache may free it afterwards.

import { useCallback, useEffect, useState } from 'react';
import { pinDisplayImageUrl, pinImageUrl, pinThumbnailUrl } from './imageCache';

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
  const { decoded = false, thumbnail = false, display = false } = options;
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
    const pinned = (thumbnail ? pinThumbnailUrl : display ? pinDisplayImageUrl : pinImageUrl)(projectId, imageId);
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
  }, [projectId, imageId, decoded, thumbnail, display]);

  return state && key !== '' && state.key === key ? state.url : undefined;
}

/** What an image canvas shows of a stored image (see `useStoredPicture`). */
export interface StoredPicture {
  /** The display version's URL, once read. */
  preview: string | undefined;
  /** The whole picture's URL, once asked for with `wantFull` and read. */
  src: string | undefined;
  /** Asks for the whole picture (the view was zoomed in past the display version). */
  wantFull: () => void;
}

/**
 * A stored image for an image canvas, as large-image viewers read a
 * pyramid: the display version first, and the whole picture only once the
 * canvas asks for it, so opening a large picture neither moves nor decodes
 * it. Both are pinned while shown.
 */
export function useStoredPicture(projectId: string | undefined, imageId: string | undefined): StoredPicture {
  const key = projectId && imageId ? `${projectId}/${imageId}` : '';
  // The key the whole picture was asked for: another image starts again from its display version.
  const [fullFor, setFullFor] = useState('');
  const preview = useStoredImageUrl(projectId, imageId, DISPLAY);
  const full = key !== '' && fullFor === key;
  const src = useStoredImageUrl(full ? projectId : undefined, full ? imageId : undefined);
  const wantFull = useCallback(() => setFullFor(key), [key]);
  return { preview, src, wantFull };
}

const DISPLAY: StoredImageUrlOptions = { display: true };
