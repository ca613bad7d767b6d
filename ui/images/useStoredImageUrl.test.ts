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

vi.mock('./imageCache', () => ({
  pinImageUrl: (projectId: string, imageId: string) => fakePin(`${projectId}/${imageId}`),
  pinThumbnailUrl: (projectId: string, imageId: string) => fakePin(`thumbnail ${projectId}/${imageId}`),
  pinDisplayImageUrl: (projectId: string, imageId: string) => fakePin(`display ${projectId}/${imageId}`),
}));
const { useStoredImageUrl, useStoredPicture } = await import('./useStoredImageUrl');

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
  });

  it('reads the display version first and the whole picture only once asked, and starts again for another image', async () => {
    const { result, rerender, unmount } = renderHook(({ id }) => useStoredPicture('p', id), { initialProps: { id: 'a' } });
    expect(pins.map((p) => p.key)).toEqual(['display p/a']);
    await settle(() => pins[0].resolve('blob:display-a'));
    expect(result.current.preview).toBe('blob:display-a');
    expect(result.current.src).toBeUndefined();

    await settle(() => result.current.wantFull());
    expect(pins.map((p) => p.key)).toEqual(['display p/a', 'p/a']);
    await settle(() => pins[1].resolve('blob:a'));
    expect(result.current).toMatchObject({ preview: 'blob:display-a', src: 'blob:a' });

    // Another image: its display version only; both pins of the first are given back.
    rerender({ id: 'b' });
    expect(result.current.src).toBeUndefined();
    expect(pins[0].released).toBe(1);
    expect(pins[1].released).toBe(1);
    expect(pins.slice(2).map((p) => p.key)).toEqual(['display p/b']);
    unmount();
    expect(pins[2].released).toBe(1);
  });
});
