// The client width of an element, measured after layout and again whenever
// it resizes; 0 until the first measure, so charts can wait for it.
import { useCallback, useLayoutEffect, useRef, useState, type RefCallback } from 'react';

export function useElementWidth<T extends HTMLElement = HTMLDivElement>(): [RefCallback<T>, number] {
  const [element, setElement] = useState<T | null>(null);
  const [width, setWidth] = useState(0);
  const last = useRef(0);
  const ref = useCallback((node: T | null) => setElement(node), []);

  useLayoutEffect(() => {
    if (!element) return;
    const measure = () => {
      const next = element.clientWidth;
      if (next !== last.current) {
        last.current = next;
        setWidth(next);
      }
    };
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [element]);

  return [ref, width];
}
