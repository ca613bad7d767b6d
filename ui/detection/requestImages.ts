// The images of detection requests, made from the stored pictures. In the
// desktop shell the backend makes them (`request_image`: each picture
// decoded once for all its images, resampled, adjusted with the page's
// display tables and encoded on its own threads) and keeps them: the page
// gets a reference in place of each image's Base64 text, which the backend
// fills in as the provider request leaves, so neither a picture of tens of
// megabytes, its decoding nor the images made from it reach the page; in a browser
// the request-image workers make them from the image cache's object URL,
// whose entry the page holds meanwhile. Images can be asked for ahead
// (`prepareStoredImages`: every tile of a picture when its detection
// starts, the next picture of a batch while the current one is being sent);
// asking for one again takes the image made ahead instead of making it
// twice.

import { pinImageUrl } from '../images/imageCache';
import { loadSettings } from '../project/settings';
import { storageService } from '../shell/services';
import type { EncodedImage } from '../project/runContext';
import type { DisplaySettings } from '../project/types';
import { displayTables } from './requestDisplay';
import type { RequestImageSpec } from './requestImageCore';
import { IDLE_FORGET_MS, RequestImagePool, requestImageWorkerCount, startRequestImageWorker } from './requestImagePool';

export type { EncodedImage } from '../project/runContext';

let pool: RequestImagePool | null = null;

function thePool(): RequestImagePool {
  pool ??= new RequestImagePool(startRequestImageWorker, requestImageWorkerCount());
  return pool;
}

/** Puts another pool in place (tests); answers the one it replaces. */
export function setRequestImagePool(next: RequestImagePool | null): RequestImagePool | null {
  const previous = pool;
  pool = next;
  prepared.clear();
  return previous;
}

/** Images asked for ahead and not yet taken. */
const prepared = new Map<string, Promise<EncodedImage>>();

/**
 * A run makes one picture ahead of the ones being sent; more than a whole
 * batch's worth waiting means nobody takes them: the oldest go.
 */
const MAX_PREPARED = 256;

function preparedKey(projectId: string, imageId: string, spec: RequestImageSpec, display: DisplaySettings | null): string {
  return JSON.stringify([projectId, imageId, spec, display]);
}

/** Images asked of the backend and not yet answered. */
let backendPending = 0;
let backendIdle: ReturnType<typeof setTimeout> | undefined;

/**
 * One image made by the backend. Its decoded pictures are tens of
 * megabytes each: once nothing has been asked for a while (a prompt test,
 * the crops of a run), it lets them go.
 */
async function madeByBackend(made: Promise<string>): Promise<EncodedImage> {
  clearTimeout(backendIdle);
  backendPending += 1;
  try {
    return { mime: 'image/jpeg', base64: await made };
  } finally {
    backendPending -= 1;
    if (backendPending === 0) backendIdle = setTimeout(() => storageService.dropRequestImages(), IDLE_FORGET_MS);
  }
}

/** One image made; `ahead` when nobody waits for it yet. */
async function make(
  projectId: string,
  imageId: string,
  spec: RequestImageSpec,
  display: DisplaySettings | null,
  ahead: boolean,
): Promise<EncodedImage> {
  const root = loadSettings().projectsDir;
  const made = storageService.requestImage(root, projectId, imageId, spec, displayTables(display), ahead);
  if (made) return madeByBackend(made);
  const pinned = pinImageUrl(projectId, imageId);
  try {
    const url = await pinned.url;
    // The object URL names this very file: a picture replaced later gets another URL.
    const base64 = await thePool().encode(url, url, spec, display);
    return { mime: 'image/jpeg', base64 };
  } finally {
    pinned.release();
  }
}

/**
 * Starts making the images of `specs` that are not already made or on
 * their way; resolves once all of them are made (or failed: a failure is
 * reported to whoever takes the image).
 */
export function prepareStoredImages(
  projectId: string,
  imageId: string,
  specs: readonly RequestImageSpec[],
  display?: DisplaySettings | null,
): Promise<void> {
  const all: Promise<EncodedImage>[] = [];
  for (const spec of specs) {
    const key = preparedKey(projectId, imageId, spec, display ?? null);
    let made = prepared.get(key);
    if (!made) {
      made = make(projectId, imageId, spec, display ?? null, true);
      prepared.set(key, made);
    }
    all.push(made);
  }
  for (const key of prepared.keys()) {
    if (prepared.size <= MAX_PREPARED) break;
    prepared.delete(key);
  }
  return Promise.allSettled(all).then(() => undefined);
}

/** One image of a stored picture as JPEG: the one made ahead, else made now. */
export function storedImageForAI(projectId: string, imageId: string, spec: RequestImageSpec, display?: DisplaySettings | null): Promise<EncodedImage> {
  const key = preparedKey(projectId, imageId, spec, display ?? null);
  const ready = prepared.get(key);
  if (ready) {
    prepared.delete(key);
    return ready;
  }
  return make(projectId, imageId, spec, display ?? null, false);
}

/**
 * Forgets the images made ahead and lets the backend or the workers drop
 * what is still queued and their decoded pictures (a run has ended). While
 * the backend still owes an image, someone else may be waiting for it (a
 * prompt test started as the run ended): the backend then lets go once
 * nothing has been asked for a while, as it does after any request.
 */
export function releaseStoredImages(): void {
  prepared.clear();
  if (backendPending === 0) {
    clearTimeout(backendIdle);
    storageService.dropRequestImages();
  }
  pool?.forget();
}
