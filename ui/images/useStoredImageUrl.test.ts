import { act, renderHook } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

interface FakePin {
  key: string;
  resolve: (url: string) => void;
  reject: (err: unknown) => void;
  released: number;
}
const pins: FakePin[] = [];

function fakePin(key: string) {
  const pin = { key, released: 0 } as FakePin;
  const url = new Promise<string>((resolve, reject) => {
    pin.resolve = resolve;
    pin.reject = reject;
  });
  pins.push(pin);
  return { url, release: () => (pin.released += 1) };
}

// The images whose display version the cache holds.
const cachedDisplays = new Set<string>();

vi.mock('./imageCache', () => ({
  DISPLAY_IMAGE_SIDE: 2048,
  pinImageUrl: (projectId: string, imageId: string) => fakePin(`${projectId}/${imageId}`),
  pinThumbnailUrl: (projectId: string, imageId: string) => fakePin(`thumbnail ${projectId}/${imageId}`),
  pinDisplayImageUrl: (projectId: string, imageId: string) => fakePin(`display ${projectId}/${imageId}`),
  pinScreenImageUrl: (projectId: string, imageId: string, side: number) => fakePin(`screen ${side} ${projectId}/${imageId}`),
  displayImageCached: (projectId: string, imageId: string) => cachedDisplays.has(`${projectId}/${imageId}`),
}));
const { useStoredImageUrl, useStoredPicture } = await import('./useStoredImageUrl');
const { noteCanvasPixels } = await import('../images/screenVersion');

async function settle(fn: () => void): Promise<void> {
  await act(async () => {
    fn();
    await Promise.resolve();
  });
}

describe('useStoredImageUrl', () => {
  beforeEach(() => {
    pins.length = 0;
  });

  it('answers nothing and pins nothing without both ids', () => {
    const { result } = renderHook(() => useStoredImageUrl('p', undefined));
    expect(result.current).toBeUndefined();
    expect(pins).toHaveLength(0);
  });

  it('answers the pinned URL and releases it on unmount', async () => {
    const { result, unmount } = renderHook(() => useStoredImageUrl('p', 'a'));
    expect(result.current).toBeUndefined();
    await settle(() => pins[0].resolve('blob:a'));
    expect(result.current).toBe('blob:a');
    unmount();
    expect(pins[0].released).toBe(1);
  });

  it('shows nothing after a change of image until the new URL is ready, and releases the old one', async () => {
    const { result, rerender } = renderHook(({ id }) => useStoredImageUrl('p', id), { initialProps: { id: 'a' } });
    await settle(() => pins[0].resolve('blob:a'));
    rerender({ id: 'b' });
    expect(result.current).toBeUndefined();
    expect(pins[0].released).toBe(1);
    expect(pins[1].key).toBe('p/b');
    await settle(() => pins[1].resolve('blob:b'));
    expect(result.current).toBe('blob:b');
  });

  it('pins the thumbnail when asked for one', async () => {
    const { result } = renderHook(() => useStoredImageUrl('p', 'a', { thumbnail: true }));
    expect(pins.map((p) => p.key)).toEqual(['thumbnail p/a']);
    await settle(() => pins[0].resolve('blob:small'));
    expect(result.current).toBe('blob:small');
  });

  it('ignores a URL that arrives after the ids changed, and answers nothing on failure', async () => {
    const { result, rerender } = renderHook(({ id }) => useStoredImageUrl('p', id), { initialProps: { id: 'a' } });
    rerender({ id: 'b' });
    await settle(() => pins[0].resolve('blob:a'));
    expect(result.current).toBeUndefined();
    await settle(() => pins[1].reject('No se encontró la imagen'));
    expect(result.current).toBeUndefined();
  });

  describe('decoded', () => {
    // A stand-in for the web view's image element: decode() settles when the test says so.
    const decodes: { src: string; resolve: () => void; reject: (err: unknown) => void }[] = [];
    class FakeImage {
      decoding = '';
      src = '';
      decode(): Promise<void> {
        return new Promise((resolve, reject) => decodes.push({ src: this.src, resolve, reject }));
      }
    }
    beforeEach(() => {
      decodes.length = 0;
      vi.stubGlobal('Image', FakeImage);
      return () => vi.unstubAllGlobals();
    });

    it('hands the URL over only once the picture is decoded', async () => {
      const { result } = renderHook(() => useStoredImageUrl('p', 'a', { decoded: true }));
      await settle(() => pins[0].resolve('blob:a'));
      expect(decodes.map((d) => d.src)).toEqual(['blob:a']);
      expect(result.current).toBeUndefined();
      await settle(() => decodes[0].resolve());
      expect(result.current).toBe('blob:a');
    });

    it('still hands the URL over when decoding fails, and drops a decode whose image was left', async () => {
      const { result, rerender } = renderHook(({ id }) => useStoredImageUrl('p', id, { decoded: true }), { initialProps: { id: 'a' } });
      await settle(() => pins[0].resolve('blob:a'));
      rerender({ id: 'b' });
      await settle(() => decodes[0].resolve());
      expect(result.current).toBeUndefined();
      await settle(() => pins[1].resolve('blob:b'));
      await settle(() => decodes[1].reject(new Error('EncodingError')));
      expect(result.current).toBe('blob:b');
    });
  });
});

describe('useStoredPicture', () => {
  beforeEach(() => {
    pins.length = 0;
    cachedDisplays.clear();
  });

  // First: no canvas has been laid out yet in this file.
  it('waits for a canvas to be laid out, then reads a version its size before the display version', async () => {
    const { result } = renderHook(() => useStoredPicture('p', 'a'));
    expect(pins).toHaveLength(0);
    await settle(() => noteCanvasPixels(700));
    expect(pins.map((p) => p.key)).toEqual(['screen 768 p/a']);
    await settle(() => pins[0].resolve('blob:screen-a'));
    expect(result.current.screen).toBe('blob:screen-a');
    expect(pins.map((p) => p.key)).toEqual(['screen 768 p/a', 'display p/a']);
    // A canvas resized afterwards asks for nothing more for this picture.
    await settle(() => noteCanvasPixels(1000));
    expect(pins).toHaveLength(2);
  });

  it('reads the screen version, then the display version, and the whole picture only once asked, and starts again for another image', async () => {
    noteCanvasPixels(700);
    const { result, rerender, unmount } = renderHook(({ id }) => useStoredPicture('p', id), { initialProps: { id: 'a' } });
    expect(pins.map((p) => p.key)).toEqual(['screen 768 p/a']);
    await settle(() => pins[0].resolve('blob:screen-a'));
    await settle(() => pins[1].resolve('blob:display-a'));
    expect(result.current).toMatchObject({ screen: 'blob:screen-a', preview: 'blob:display-a', src: undefined });

    await settle(() => result.current.wantFull());
    expect(pins.map((p) => p.key)).toEqual(['screen 768 p/a', 'display p/a', 'p/a']);
    await settle(() => pins[2].resolve('blob:a'));
    expect(result.current).toMatchObject({ preview: 'blob:display-a', src: 'blob:a' });

    // Another image: its screen version only; every pin of the first is given back.
    rerender({ id: 'b' });
    expect(result.current).toMatchObject({ screen: undefined, preview: undefined, src: undefined });
    expect(pins.slice(0, 3).map((p) => p.released)).toEqual([1, 1, 1]);
    expect(pins.slice(3).map((p) => p.key)).toEqual(['screen 768 p/b']);
    unmount();
    expect(pins[3].released).toBe(1);
  });

  it('reads the display version at once when it is cached, or when canvases are as large as it', async () => {
    cachedDisplays.add('p/a');
    noteCanvasPixels(700);
    renderHook(() => useStoredPicture('p', 'a'));
    expect(pins.map((p) => p.key)).toEqual(['display p/a']);
    await settle(() => noteCanvasPixels(2100));
    renderHook(() => useStoredPicture('p', 'b'));
    expect(pins.map((p) => p.key)).toEqual(['display p/a', 'display p/b']);
  });

  it('reads the display version anyway when the screen version does not come', async () => {
    vi.useFakeTimers();
    try {
      noteCanvasPixels(700);
      const { result } = renderHook(() => useStoredPicture('p', 'a'));
      await settle(() => pins[0].reject('No se pudo leer la imagen guardada'));
      expect(pins).toHaveLength(1);
      await act(async () => {
        await vi.advanceTimersByTimeAsync(2000);
      });
      expect(pins.map((p) => p.key)).toEqual(['screen 768 p/a', 'display p/a']);
      await settle(() => pins[1].resolve('blob:display-a'));
      expect(result.current).toMatchObject({ screen: undefined, preview: 'blob:display-a' });
    } finally {
      vi.useRealTimers();
    }
  });
});
