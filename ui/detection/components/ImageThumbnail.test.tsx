import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const pins = vi.hoisted(() => ({ ids: [] as string[] }));
vi.mock('../../images/imageCache', () => ({
  // A thumbnail asks for the small picture, never the stored image.
  pinImageUrl: () => {
    throw new Error('a thumbnail pinned the whole image');
  },
  pinThumbnailUrl: (projectId: string, imageId: string) => {
    pins.ids.push(imageId);
    return { url: Promise.resolve(`blob:${projectId}/${imageId}`), release: () => {} };
  },
}));

const { ImageThumbnail } = await import('./ImageThumbnail');

/** An observer the test moves by hand: `show` brings elements into view. */
class FakeObserver {
  static all: FakeObserver[] = [];
  watched = new Set<Element>();
  constructor(private readonly callback: IntersectionObserverCallback) {
    FakeObserver.all.push(this);
  }
  observe(el: Element) {
    this.watched.add(el);
  }
  unobserve(el: Element) {
    this.watched.delete(el);
  }
  disconnect() {
    this.watched.clear();
  }
  static show(elements: Element[]) {
    for (const o of FakeObserver.all) {
      const entries = elements
        .filter((el) => o.watched.has(el))
        .map((target) => ({ target, isIntersecting: true }) as unknown as IntersectionObserverEntry);
      if (entries.length > 0) o.callback(entries, o as unknown as IntersectionObserver);
    }
  }
}

const list = (n: number) => (
  <div>
    {Array.from({ length: n }, (_, i) => (
      <ImageThumbnail key={i} projectId="p_1" imageId={`img_${i}`} />
    ))}
  </div>
);

beforeEach(() => {
  pins.ids = [];
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe('ImageThumbnail in a long list', () => {
  it('reads only the images that come near the visible area, and keeps them', async () => {
    vi.stubGlobal('IntersectionObserver', FakeObserver);
    const { container } = render(list(200));
    await act(async () => {});
    expect(pins.ids).toEqual([]);
    const boxes = Array.from(container.querySelectorAll('.thumb'));
    await act(async () => FakeObserver.show(boxes.slice(0, 3)));
    expect(pins.ids).toEqual(['img_0', 'img_1', 'img_2']);
    expect(container.querySelectorAll('img')).toHaveLength(3);
    expect(boxes[0].querySelector('img')).toHaveAttribute('src', 'blob:p_1/img_0');
    // Seen once is enough: shown again, nothing is read twice.
    await act(async () => FakeObserver.show(boxes.slice(0, 4)));
    expect(pins.ids).toEqual(['img_0', 'img_1', 'img_2', 'img_3']);
  });

  it('reads at once where the page cannot tell what is visible', async () => {
    vi.stubGlobal('IntersectionObserver', undefined);
    const { container } = render(list(3));
    await act(async () => {});
    expect(pins.ids).toEqual(['img_0', 'img_1', 'img_2']);
    expect(container.querySelectorAll('img')).toHaveLength(3);
  });
});
