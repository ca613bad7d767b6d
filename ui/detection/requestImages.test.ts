import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { DisplaySettings } from '../project/types';
import type { RequestImageSpec } from './requestImageCore';
import { displayTables } from './requestDisplay';
import { prepareStoredImages, releaseStoredImages, setRequestImagePool, storedImageForAI } from './requestImages';
import { IDLE_FORGET_MS, RequestImagePool } from './requestImagePool';

// The desktop shell: the backend's request_image stands in.
const backend = vi.hoisted(() => ({
  calls: [] as { root: string; project: string; image: string; spec: unknown; display: unknown; ahead: boolean }[],
  drops: 0,
  fail: '',
}));

vi.mock('../shell/services', () => ({
  storageService: {
    requestImage(root: string, project: string, image: string, spec: unknown, display: unknown, ahead: boolean) {
      backend.calls.push({ root, project, image, spec, display, ahead });
      return backend.fail ? Promise.reject(backend.fail) : Promise.resolve(`/9j/${backend.calls.length}`);
    },
    dropRequestImages() {
      backend.drops += 1;
    },
  },
}));
vi.mock('../project/settings', () => ({ loadSettings: () => ({ projectsDir: '/proyectos' }) }));

const TILE: RequestImageSpec = { kind: 'tile', tile: { x: 0, y: 0, w: 1536, h: 1536 }, longest: 1536 };
const CROP: RequestImageSpec = { kind: 'crop', mark: { x: 0.1, y: 0.1, w: 0.01, h: 0.01 }, pad: 0.25, max: 160 };
const DISPLAY: DisplaySettings = {
  channels: [0, 1, 2].map((i) => ({ name: `c${i}`, visible: true, min: 10 * i, max: 255, gamma: 1 })),
  lut: 'fire',
  invert: false,
  applyToAI: true,
};

describe('request images in the desktop shell', () => {
  let made = 0;
  beforeEach(() => {
    backend.calls.length = 0;
    backend.drops = 0;
    backend.fail = '';
    made = 0;
    // Workers are never asked: any call fails the test.
    setRequestImagePool(
      new RequestImagePool(() => {
        made += 1;
        throw new Error('no worker in the shell');
      }, 2),
    );
  });

  it('asks the backend for each image with the display tables, and takes one made ahead once', async () => {
    await prepareStoredImages('p_1', 'img_1', [TILE, CROP], DISPLAY);
    // Made ahead: nobody waits for them yet.
    expect(backend.calls).toEqual([
      { root: '/proyectos', project: 'p_1', image: 'img_1', spec: TILE, display: displayTables(DISPLAY), ahead: true },
      { root: '/proyectos', project: 'p_1', image: 'img_1', spec: CROP, display: displayTables(DISPLAY), ahead: true },
    ]);
    expect(await storedImageForAI('p_1', 'img_1', TILE, DISPLAY)).toEqual({ mime: 'image/jpeg', base64: '/9j/1' });
    expect(backend.calls).toHaveLength(2);
    // Taken once: asked again, it is made again; neutral settings send no tables.
    expect(await storedImageForAI('p_1', 'img_1', TILE, DISPLAY)).toEqual({ mime: 'image/jpeg', base64: '/9j/3' });
    await storedImageForAI('p_1', 'img_2', TILE, null);
    expect(backend.calls[3].display).toBeNull();
    // Made when asked for: the page waits for them.
    expect(backend.calls.slice(2).map((c) => c.ahead)).toEqual([false, false]);
    expect(made).toBe(0);
  });

  it("passes the backend's failure on to whoever takes the image, and a run's end drops what is queued", async () => {
    backend.fail = 'No se pudo leer la imagen guardada';
    await prepareStoredImages('p_1', 'img_1', [TILE]);
    await expect(storedImageForAI('p_1', 'img_1', TILE)).rejects.toBe('No se pudo leer la imagen guardada');
    await prepareStoredImages('p_1', 'img_1', [TILE]);
    releaseStoredImages();
    expect(backend.drops).toBe(1);
    // Nothing made ahead is left: the image is asked for again.
    backend.fail = '';
    await storedImageForAI('p_1', 'img_1', TILE);
    expect(backend.calls).toHaveLength(3);
  });

  it('never drops an image someone still waits for when a run ends: the backend lets go once it is answered', async () => {
    vi.useFakeTimers();
    try {
      let answer: (text: string) => void = () => undefined;
      const services = await import('../shell/services');
      const spy = vi.spyOn(services.storageService, 'requestImage').mockImplementationOnce(
        () => new Promise<string>((resolve) => (answer = resolve)),
      );
      // A prompt test's image is on its way when the run ends.
      const test = storedImageForAI('p_1', 'img_9', TILE);
      releaseStoredImages();
      expect(backend.drops).toBe(0);
      answer('/9j/prueba');
      expect(await test).toEqual({ mime: 'image/jpeg', base64: '/9j/prueba' });
      await vi.advanceTimersByTimeAsync(IDLE_FORGET_MS);
      expect(backend.drops).toBe(1);
      spy.mockRestore();
    } finally {
      vi.useRealTimers();
    }
  });

  it('lets the backend drop its decoded pictures once nothing has been asked for a while', async () => {
    vi.useFakeTimers();
    try {
      await storedImageForAI('p_1', 'img_1', TILE);
      await vi.advanceTimersByTimeAsync(IDLE_FORGET_MS / 2);
      // Asked again before the time is up: the wait starts over.
      await storedImageForAI('p_1', 'img_1', CROP);
      await vi.advanceTimersByTimeAsync(IDLE_FORGET_MS - 1);
      expect(backend.drops).toBe(0);
      await vi.advanceTimersByTimeAsync(1);
      expect(backend.drops).toBe(1);
    } finally {
      vi.useRealTimers();
    }
  });
});
