// Object URLs of stored project images, kept so that thumbnails, the canvas,
// AI crops and exports do not read the same file again. Entries are keyed by
// project and image, belong to one projects folder and (unless pinned) to
// the project last asked for, and are evicted least recently used first once
// there are more than 200 of them or their blobs hold more than 512 MiB.
// Pinned and still-loading entries are never evicted, so both limits are
// soft. A URL is revoked when its entry leaves the cache, except that a URL
// somebody still holds (pinned) is revoked only when its last pin goes.
// Thumbnails have a cache of their own: small pictures the backend makes
// from the stored images, so a list shows many without reading or decoding
// the full pictures; so have display versions, the screen-size pictures a
// canvas shows until the user zooms in past them, and screen versions, the
// canvas-size pictures it shows until the display version is in.

import { storageService } from '../shell/services';
import { setImageCacheHooks } from '../project/storeHooks';

export const IMAGE_CACHE_MAX_ENTRIES = 200;
export const IMAGE_CACHE_MAX_BYTES = 536_870_912;

export interface ImageCacheEntry {
  /** Resolves to the object URL. */
  p: Promise<string>;
  /** The object URL once `p` has resolved; empty until then. */
  url: string;
  /** Size of the blob behind the URL; 0 until known. */
  bytes: number;
  /** Number of current holders. */
  pins: number;
}

/** What a loader hands over: an object URL and the size of its blob. */
export interface LoadedImageUrl {
  url: string;
  bytes: number;
}

export interface PinnedImageUrl {
  url: Promise<string>;
  /** Gives the pin back; only the first call counts. */
  release: () => void;
}

/** The outside world of the cache, replaceable in tests. */
export interface ImageCacheDeps {
  readImage(root: string, projectId: string, imageId: string): Promise<Blob>;
  createUrl(blob: Blob): string;
  revokeUrl(url: string): void;
}

export interface ImageCacheLimits {
  maxEntries: number;
  maxBytes: number;
}

interface Slot extends ImageCacheEntry {
  /** True once the URL has been (or is scheduled to be) revoked. */
  revoked: boolean;
  /** True while the map holds this very entry. */
  cached: boolean;
}

export interface ImageUrlCache {
  setRoot(root: string): void;
  load(projectId: string, imageId: string): Promise<string>;
  pin(projectId: string, imageId: string): PinnedImageUrl;
  /**
   * Runs `work` on the image's URL while holding a pin, so that no eviction
   * pass revokes the URL while it is still being decoded or drawn; the pin
   * goes when `work` settles, failed or not.
   */
  withUrl<T>(projectId: string, imageId: string, work: (url: string) => T | Promise<T>): Promise<T>;
  evict(projectId: string, imageId: string): void;
  /** The image's stored file, read from the current folder (not cached). */
  read(projectId: string, imageId: string): Promise<Blob>;
  prime(key: string, loader: () => Promise<LoadedImageUrl>): ImageCacheEntry;
  /** For tests and diagnostics: the keys, least recently used first. */
  keys(): string[];
  entry(key: string): ImageCacheEntry | undefined;
}

export function imageCacheKey(projectId: string, imageId: string): string {
  return `${projectId}/${imageId}`;
}

export function createImageUrlCache(
  deps: ImageCacheDeps,
  limits: ImageCacheLimits = { maxEntries: IMAGE_CACHE_MAX_ENTRIES, maxBytes: IMAGE_CACHE_MAX_BYTES },
): ImageUrlCache {
  // Insertion order is recency order: the first entry is the least recently used.
  const map = new Map<string, Slot>();
  let root = '';
  let currentProject = '';

  function revoke(slot: Slot): void {
    if (slot.revoked) return;
    slot.revoked = true;
    slot.p.then(
      (url) => {
        if (url) deps.revokeUrl(url);
      },
      () => undefined,
    );
  }

  /** Takes the entry out of the map; its URL goes now, or with its last pin. */
  function drop(key: string, slot: Slot, force = false): void {
    if (map.get(key) === slot) map.delete(key);
    slot.cached = false;
    if (force || slot.pins === 0) revoke(slot);
  }

  function evictionPass(spare?: Slot): void {
    let count = map.size;
    let bytes = 0;
    for (const slot of map.values()) bytes += slot.bytes;
    for (const [key, slot] of [...map]) {
      if (count <= limits.maxEntries && bytes <= limits.maxBytes) break;
      // The entry whose load just finished is about to be used by whoever
      // asked for it: it never goes in its own pass.
      if (slot.pins > 0 || !slot.url || slot === spare) continue;
      drop(key, slot);
      count -= 1;
      bytes -= slot.bytes;
    }
  }

  function prime(key: string, loader: () => Promise<LoadedImageUrl>): ImageCacheEntry {
    const previous = map.get(key);
    const slot = { url: '', bytes: 0, pins: 0, revoked: false, cached: true } as Slot;
    let started: Promise<LoadedImageUrl>;
    try {
      started = loader();
    } catch (err) {
      started = Promise.reject(err);
    }
    slot.p = started.then(
      (loaded) => {
        slot.url = loaded.url;
        slot.bytes = loaded.bytes;
        if (slot.cached) evictionPass(slot);
        return loaded.url;
      },
      (err: unknown) => {
        if (map.get(key) === slot) map.delete(key);
        slot.cached = false;
        throw err;
      },
    );
    // Keeps a failure nobody waits for from surfacing as unhandled.
    slot.p.catch(() => undefined);
    if (previous) drop(key, previous);
    map.delete(key);
    map.set(key, slot);
    return slot;
  }

  function getEntry(projectId: string, imageId: string): Slot {
    if (projectId !== currentProject) {
      currentProject = projectId;
      const prefix = `${projectId}/`;
      for (const [key, slot] of [...map]) {
        // A load in progress stays: its caller is about to use the URL.
        if (!key.startsWith(prefix) && slot.pins === 0 && slot.url) drop(key, slot);
      }
    }
    const key = imageCacheKey(projectId, imageId);
    const hit = map.get(key);
    if (hit) {
      map.delete(key);
      map.set(key, hit);
      return hit;
    }
    const readRoot = root;
    return prime(key, async () => {
      const blob = await deps.readImage(readRoot, projectId, imageId);
      return { url: deps.createUrl(blob), bytes: blob.size };
    }) as Slot;
  }

  function pin(projectId: string, imageId: string): PinnedImageUrl {
    const slot = getEntry(projectId, imageId);
    slot.pins += 1;
    let released = false;
    return {
      url: slot.p,
      release() {
        if (released) return;
        released = true;
        slot.pins -= 1;
        if (slot.pins === 0 && !slot.cached) revoke(slot);
        evictionPass();
      },
    };
  }

  return {
    setRoot(next) {
      if (next === root) return;
      for (const [key, slot] of [...map]) drop(key, slot, true);
      root = next;
    },
    load(projectId, imageId) {
      return getEntry(projectId, imageId).p;
    },
    pin,
    async withUrl(projectId, imageId, work) {
      const pinned = pin(projectId, imageId);
      try {
        return await work(await pinned.url);
      } finally {
        pinned.release();
      }
    },
    evict(projectId, imageId) {
      const key = imageCacheKey(projectId, imageId);
      const slot = map.get(key);
      if (slot) drop(key, slot);
    },
    read: (projectId, imageId) => deps.readImage(root, projectId, imageId),
    prime,
    keys: () => [...map.keys()],
    entry: (key) => map.get(key),
  };
}

// The blob behind each object URL the caches made, for work that hands the
// bytes to a Worker: the page's content-security policy lets nothing fetch
// a blob: URL.
const blobsByUrl = new Map<string, Blob>();

const browserDeps: ImageCacheDeps = {
  readImage: (root, projectId, imageId) => storageService.readImage(root, projectId, imageId),
  createUrl: (blob) => {
    const url = URL.createObjectURL(blob);
    blobsByUrl.set(url, blob);
    return url;
  },
  revokeUrl: (url) => {
    blobsByUrl.delete(url);
    URL.revokeObjectURL(url);
  },
};

/** The blob behind an object URL of the image caches, while the URL lives. */
export function blobOfImageUrl(url: string): Blob | undefined {
  return blobsByUrl.get(url);
}

const cache = createImageUrlCache(browserDeps);

/** How many thumbnails stay cached, and how many bytes of them. */
export const THUMBNAIL_CACHE_MAX_ENTRIES = 1000;
export const THUMBNAIL_CACHE_MAX_BYTES = 67_108_864;

const thumbnails = createImageUrlCache(
  { ...browserDeps, readImage: (root, projectId, imageId) => storageService.readThumbnail(root, projectId, imageId) },
  { maxEntries: THUMBNAIL_CACHE_MAX_ENTRIES, maxBytes: THUMBNAIL_CACHE_MAX_BYTES },
);

/**
 * The longer side of the display version a canvas shows first: a picture
 * up to this size is shown whole from the start; a larger one is read at
 * full size only once the view is zoomed in past this resolution.
 */
export const DISPLAY_IMAGE_SIDE = 2048;
/** How many display versions stay cached, and how many bytes of them. */
export const DISPLAY_CACHE_MAX_ENTRIES = 24;
export const DISPLAY_CACHE_MAX_BYTES = 134_217_728;

const displayImages = createImageUrlCache(
  {
    ...browserDeps,
    readImage: (root, projectId, imageId) => storageService.readDisplayImage(root, projectId, imageId, DISPLAY_IMAGE_SIDE),
  },
  { maxEntries: DISPLAY_CACHE_MAX_ENTRIES, maxBytes: DISPLAY_CACHE_MAX_BYTES },
);

/**
 * Screen versions (see screenVersion.ts), each under its image's id and
 * side: a few, since each is shown only until the display version is in.
 */
const SCREEN_CACHE_MAX_ENTRIES = 8;
const SCREEN_CACHE_MAX_BYTES = 33_554_432;
const SCREEN_SIDE_MARK = '@';

const screenImages = createImageUrlCache(
  {
    ...browserDeps,
    readImage: (root, projectId, sized) => {
      const at = sized.lastIndexOf(SCREEN_SIDE_MARK);
      return storageService.readDisplayImage(root, projectId, sized.slice(0, at), Number(sized.slice(at + 1)));
    },
  },
  { maxEntries: SCREEN_CACHE_MAX_ENTRIES, maxBytes: SCREEN_CACHE_MAX_BYTES },
);

/** Points the caches at a projects folder; a different folder empties them. */
export function setImageCacheRoot(root: string): void {
  cache.setRoot(root);
  thumbnails.setRoot(root);
  displayImages.setRoot(root);
  screenImages.setRoot(root);
}

/** The object URL of a stored image, read on a miss. */
export function loadImageUrl(projectId: string, imageId: string): Promise<string> {
  return cache.load(projectId, imageId);
}

/** Like `loadImageUrl`, holding the entry until `release` (while on screen). */
export function pinImageUrl(projectId: string, imageId: string): PinnedImageUrl {
  return cache.pin(projectId, imageId);
}

/** Like `pinImageUrl`, for the image's thumbnail. */
export function pinThumbnailUrl(projectId: string, imageId: string): PinnedImageUrl {
  return thumbnails.pin(projectId, imageId);
}

/** Like `pinImageUrl`, for the image's display version (see DISPLAY_IMAGE_SIDE). */
export function pinDisplayImageUrl(projectId: string, imageId: string): PinnedImageUrl {
  return displayImages.pin(projectId, imageId);
}

/** Like `pinImageUrl`, for the image's screen version `side` pixels long. */
export function pinScreenImageUrl(projectId: string, imageId: string, side: number): PinnedImageUrl {
  return screenImages.pin(projectId, `${imageId}${SCREEN_SIDE_MARK}${side}`);
}

/** True when the image's display version is read and cached: a canvas shows it at once. */
export function displayImageCached(projectId: string, imageId: string): boolean {
  return !!displayImages.entry(imageCacheKey(projectId, imageId))?.url;
}

/**
 * Decodes a stored image and hands it to `work`, holding its cache entry
 * until `work` has finished. Readers that draw a stored image (AI requests,
 * example crops, overlays) use this rather than `loadImageUrl` followed by
 * a decode: in between, another load finishing while the cache is over its
 * limits can revoke an unpinned URL.
 */
export function withStoredImage<T>(projectId: string, imageId: string, work: (image: HTMLImageElement) => T | Promise<T>): Promise<T> {
  return cache.withUrl(projectId, imageId, async (url) => work(await loadImageElement(url)));
}

/** The stored file of an image, for work that decodes it elsewhere (a Worker). */
export function readStoredImage(projectId: string, imageId: string): Promise<Blob> {
  return cache.read(projectId, imageId);
}

/** Forgets an image (it was deleted or replaced), its thumbnail and its display version. */
export function evictImage(projectId: string, imageId: string): void {
  cache.evict(projectId, imageId);
  thumbnails.evict(projectId, imageId);
  displayImages.evict(projectId, imageId);
  const sized = imageCacheKey(projectId, `${imageId}${SCREEN_SIDE_MARK}`);
  for (const key of screenImages.keys()) {
    if (key.startsWith(sized)) screenImages.evict(projectId, key.slice(projectId.length + 1));
  }
}

/**
 * Records `loader`'s URL under `key` ("project id/image id"), replacing any
 * entry there; import uses it for the PNG it has just encoded.
 */
export function primeImageUrl(key: string, loader: () => Promise<LoadedImageUrl>): ImageCacheEntry {
  return cache.prime(key, loader);
}

/** An image element showing `url`, once the browser has decoded it. */
export function loadImageElement(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.decoding = 'async';
    img.onload = () => {
      // decode() finishes the work off the main thread where it can.
      const done = () => resolve(img);
      if (typeof img.decode === 'function') img.decode().then(done, done);
      else done();
    };
    img.onerror = () => reject(new Error('No se pudo leer la imagen guardada'));
    img.src = url;
  });
}

setImageCacheHooks({ setRoot: setImageCacheRoot, evict: evictImage });
