import { afterEach, describe, expect, it } from 'vitest';
import {
  createImageUrlCache,
  evictImage,
  loadImageUrl,
  setImageCacheRoot,
  type ImageCacheLimits,
} from './imageCache';
import { imageCacheHooks } from '../project/storeHooks';

const MiB = 1024 * 1024;

interface PendingRead {
  root: string;
  project: string;
  image: string;
  resolve: (bytes: number) => void;
  reject: (err: unknown) => void;
}

/** A cache over fake reads that the test completes one by one. */
function harness(limits?: ImageCacheLimits) {
  const reads: PendingRead[] = [];
  const revoked: string[] = [];
  let made = 0;
  const cache = createImageUrlCache(
    {
      readImage: (root, project, image) =>
        new Promise<Blob>((resolve, reject) => {
          reads.push({ root, project, image, resolve: (size) => resolve({ size } as Blob), reject });
        }),
      createUrl: () => `blob:${++made}`,
      revokeUrl: (url) => revoked.push(url),
    },
    limits,
  );
  cache.setRoot('/root');
  /** Completes the oldest outstanding read of that image. */
  async function finish(project: string, image: string, bytes = 10): Promise<void> {
    const i = reads.findIndex((r) => r.project === project && r.image === image);
    if (i < 0) throw new Error(`no pending read for ${project}/${image}`);
    const [read] = reads.splice(i, 1);
    read.resolve(bytes);
    await flush();
  }
  async function loaded(project: string, image: string, bytes = 10): Promise<string> {
    const p = cache.load(project, image);
    await finish(project, image, bytes);
    return p;
  }
  return { cache, reads, revoked, finish, loaded };
}

const flush = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

describe('image URL cache', () => {
  it('evicts the least recently used entry past 200 loaded entries', async () => {
    const h = harness();
    for (let i = 0; i < 200; i++) await h.loaded('p', `img${i}`);
    // A hit makes img0 recent; img1 becomes the oldest.
    await h.cache.load('p', 'img0');
    expect(h.reads).toHaveLength(0);
    await h.loaded('p', 'img200');
    expect(h.cache.keys()).toHaveLength(200);
    expect(h.cache.entry('p/img1')).toBeUndefined();
    expect(h.cache.entry('p/img0')).toBeDefined();
    expect(h.revoked).toEqual(['blob:2']);
  });

  it('evicts by blob bytes: the fifth 120 MiB entry pushes out the oldest', async () => {
    const h = harness();
    for (let i = 0; i < 4; i++) await h.loaded('p', `big${i}`, 120 * MiB);
    expect(h.revoked).toEqual([]);
    await h.loaded('p', 'big4', 120 * MiB);
    expect(h.cache.keys()).toEqual(['p/big1', 'p/big2', 'p/big3', 'p/big4']);
    expect(h.revoked).toEqual(['blob:1']);
  });

  it('never evicts the entry whose load has just finished', async () => {
    const h = harness({ maxEntries: 1, maxBytes: 100 });
    // "late" is asked for first (so it is the oldest) but finishes last.
    const late = h.cache.load('p', 'late');
    await h.loaded('p', 'a');
    await h.finish('p', 'late');
    const url = await late;
    expect(h.revoked).not.toContain(url);
    expect(h.cache.entry('p/late')?.url).toBe(url);
    // A single entry larger than the byte limit survives its own completion too.
    const huge = h.cache.load('p', 'huge');
    await h.finish('p', 'huge', 1000);
    expect(h.revoked).not.toContain(await huge);
  });

  it('keeps pinned and still-loading entries over any number of passes', async () => {
    const h = harness({ maxEntries: 2, maxBytes: Infinity });
    const pin = h.cache.pin('p', 'held');
    await h.finish('p', 'held');
    const heldUrl = await pin.url;
    const loading = h.cache.load('p', 'slow');
    for (let i = 0; i < 5; i++) await h.loaded('p', `x${i}`);
    expect(h.cache.entry('p/held')).toBeDefined();
    expect(h.cache.entry('p/slow')).toBeDefined();
    expect(h.revoked).not.toContain(heldUrl);
    await h.finish('p', 'slow');
    await loading;
    pin.release();
    await h.loaded('p', 'y');
    expect(h.cache.entry('p/held')).toBeUndefined();
    expect(h.revoked).toContain(heldUrl);
  });

  it('release counts once and lets the entry be evicted again', async () => {
    const h = harness({ maxEntries: 1, maxBytes: Infinity });
    const a = h.cache.pin('p', 'a');
    const b = h.cache.pin('p', 'a');
    await h.finish('p', 'a');
    expect(h.reads).toHaveLength(0);
    await h.loaded('p', 'other');
    a.release();
    a.release();
    await flush();
    // b still holds it although a released twice.
    expect(h.cache.entry('p/a')?.pins).toBe(1);
    b.release();
    await h.loaded('p', 'next');
    expect(h.cache.entry('p/a')).toBeUndefined();
    expect(h.revoked).toContain('blob:1');
  });

  it('a URL in use is not revoked by an eviction pass; it goes once the use settles', async () => {
    const h = harness({ maxEntries: 1, maxBytes: Infinity });
    // Without a pin, a URL fetched for use is revoked by the next load that finishes.
    const bare = await h.loaded('p', 'bare');
    await h.loaded('p', 'other');
    expect(h.revoked).toContain(bare);

    let inUse = '';
    const used = h.cache.withUrl('p', 'held', async (url) => {
      inUse = url;
      // Other readers finish their loads while this one is still decoding and drawing.
      await h.loaded('p', 'x1');
      await h.loaded('p', 'x2');
      expect(h.revoked).not.toContain(url);
      return `drawn ${url}`;
    });
    await h.finish('p', 'held');
    expect(await used).toBe(`drawn ${inUse}`);
    expect(h.cache.entry('p/held')).toBeUndefined();
    expect(h.revoked).toContain(inUse);

    // A use that fails gives its pin back too.
    const failed = expect(h.cache.withUrl('p', 'bad', () => Promise.reject(new Error('No se pudo leer la imagen guardada')))).rejects.toThrow(
      'No se pudo leer la imagen guardada',
    );
    await h.finish('p', 'bad');
    await failed;
    expect(h.cache.entry('p/bad')?.pins ?? 0).toBe(0);
    await h.loaded('p', 'after');
    expect(h.cache.keys()).toEqual(['p/after']);
  });

  it('trims to one project but keeps pins, and reads the old project anew', async () => {
    const h = harness();
    await h.loaded('A', '1');
    const pinned = h.cache.pin('A', '2');
    await h.finish('A', '2');
    await h.loaded('B', '1');
    expect(h.cache.keys().sort()).toEqual(['A/2', 'B/1']);
    expect(h.revoked).toEqual(['blob:1']);
    expect(await pinned.url).toBe('blob:2');
    const again = h.cache.load('A', '1');
    expect(h.reads).toHaveLength(1);
    await h.finish('A', '1');
    expect(await again).toBe('blob:4');
    // The pin still guards A/2 across the switch back and forth.
    await h.loaded('B', '2');
    expect(h.cache.entry('A/2')).toBeDefined();
  });

  it('shares one read between concurrent requests', async () => {
    const h = harness();
    const one = h.cache.load('p', 'i');
    const two = h.cache.load('p', 'i');
    const pinned = h.cache.pin('p', 'i');
    expect(h.reads).toHaveLength(1);
    expect(h.reads[0]).toMatchObject({ root: '/root', project: 'p', image: 'i' });
    await h.finish('p', 'i');
    expect(await one).toBe('blob:1');
    expect(await two).toBe('blob:1');
    expect(await pinned.url).toBe('blob:1');
  });

  it('forgets a failed read so that the next request reads again', async () => {
    const h = harness();
    const first = h.cache.load('p', 'i');
    h.reads.shift()!.reject('No se encontró la imagen');
    await expect(first).rejects.toBe('No se encontró la imagen');
    expect(h.cache.entry('p/i')).toBeUndefined();
    const second = h.cache.load('p', 'i');
    expect(h.reads).toHaveLength(1);
    await h.finish('p', 'i');
    expect(await second).toBe('blob:1');
  });

  it('a new root revokes every entry, pinned ones included; the same root keeps them', async () => {
    const h = harness();
    await h.loaded('p', 'a');
    const pin = h.cache.pin('p', 'b');
    await h.finish('p', 'b');
    h.cache.setRoot('/root');
    await flush();
    expect(h.cache.keys()).toHaveLength(2);
    expect(h.revoked).toEqual([]);
    h.cache.setRoot('/other');
    await flush();
    expect(h.cache.keys()).toEqual([]);
    expect(h.revoked.sort()).toEqual(['blob:1', 'blob:2']);
    pin.release();
    await flush();
    expect(h.revoked).toHaveLength(2);
    h.cache.load('p', 'a');
    expect(h.reads[0].root).toBe('/other');
  });

  it('prime replaces an entry and revokes the old URL unless somebody holds it', async () => {
    const h = harness();
    await h.loaded('p', 'a');
    h.cache.prime('p/a', async () => ({ url: 'blob:new-a', bytes: 5 }));
    await flush();
    expect(h.revoked).toEqual(['blob:1']);
    expect(await h.cache.load('p', 'a')).toBe('blob:new-a');

    const pin = h.cache.pin('p', 'b');
    await h.finish('p', 'b');
    h.cache.prime('p/b', async () => ({ url: 'blob:new-b', bytes: 5 }));
    await flush();
    expect(h.revoked).not.toContain('blob:2');
    expect(h.cache.entry('p/b')?.url).toBe('blob:new-b');
    pin.release();
    await flush();
    expect(h.revoked).toContain('blob:2');
    expect(h.revoked).not.toContain('blob:new-b');
  });

  it('evict revokes at once, or when the last holder lets go', async () => {
    const h = harness();
    await h.loaded('p', 'a');
    const pin = h.cache.pin('p', 'b');
    await h.finish('p', 'b');
    h.cache.evict('p', 'a');
    h.cache.evict('p', 'b');
    h.cache.evict('p', 'missing');
    await flush();
    expect(h.cache.keys()).toEqual([]);
    expect(h.revoked).toEqual(['blob:1']);
    pin.release();
    await flush();
    expect(h.revoked).toEqual(['blob:1', 'blob:2']);
  });

  it('an evicted entry still loading is revoked once its read finishes', async () => {
    const h = harness();
    const p = h.cache.load('p', 'a');
    h.cache.evict('p', 'a');
    await h.finish('p', 'a');
    expect(await p).toBe('blob:1');
    await flush();
    expect(h.revoked).toEqual(['blob:1']);
    // The read that finished after its removal did not sneak back in.
    expect(h.cache.entry('p/a')).toBeUndefined();
  });
});

describe('image cache in the store', () => {
  afterEach(() => setImageCacheRoot(''));

  it('registers itself as the store hooks at load', () => {
    expect(imageCacheHooks.setRoot).toBe(setImageCacheRoot);
    expect(imageCacheHooks.evict).toBe(evictImage);
  });

  it('reads through the storage service of the current root', async () => {
    setImageCacheRoot('navegador://Quorvel');
    await expect(loadImageUrl('p_missing', 'img_missing')).rejects.toBe('No se encontró la imagen');
  });
});
