// The rendered size of an element, kept current by a resize observer (0 × 0
// while it is absent): the editor keeps a fitted image clear of the banner
// floating over the canvas, and the review queue sizes its views to the
// room it has.
import { useCallback, useEffect, useState } from 'react';

export interface BoxSize {
  width: number;
  height: number;
}

const NONE: BoxSize = { width: 0, height: 0 };

export function useBoxSize<T extends Element = HTMLDivElement>(): [(el: T | null) => void, BoxSize] {
  const [element, setElement] = useState<T | null>(null);
  const [size, setSize] = useState<BoxSize>(NONE);

  useEffect(() => {
    if (!element) {
      setSize(NONE);
      return;
    }
    const measure = () => {
      const r = element.getBoundingClientRect();
      const next = { width: Math.round(r.width), height: Math.round(r.height) };
      setSize((old) => (old.width === next.width && old.height === next.height ? old : next));
    };
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [element]);

  const ref = useCallback((el: T | null) => setElement(el), []);
  return [ref, size];
}
