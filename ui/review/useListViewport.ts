// The scrolled box of a windowed list: how far it is scrolled and how tall
// it shows, kept up to date, for visibleRows().
import { useCallback, useLayoutEffect, useRef, useState, type UIEvent } from 'react';

export function useListViewport<T extends HTMLElement>() {
  const listRef = useRef<T>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewport, setViewport] = useState(0);
  useLayoutEffect(() => {
    const el = listRef.current;
    if (!el) return;
    const measure = () => setViewport(el.clientHeight);
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  const onScroll = useCallback((e: UIEvent<T>) => setScrollTop(e.currentTarget.scrollTop), []);
  return { listRef, scrollTop, viewport, onScroll };
}
