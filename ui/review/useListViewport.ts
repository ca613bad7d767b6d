// The scrolled box of a windowed list: how far it is scrolled and how tall
// it shows, kept up to date, for visibleRows().
import { useCallback, useLayoutEffect, useRef, useState, type UIEvent } from 'react';

export function useListViewport<T extends HTMLElement>() {
  const listRef = useRef<T>(null);
  const [scrollTop, setScrollTop] = useState(0);
  // Until the box is measured, the window's height: enough rows to fill it.
  const [viewport, setViewport] = useState(() => (typeof window === 'undefined' ? 0 : window.innerHeight));
  useLayoutEffect(() => {
    const el = listRef.current;
    if (!el) return;
    const measure = () => setViewport(el.clientHeight);
    if (typeof ResizeObserver === 'undefined') {
      measure();
      return;
    }
    // Measured by the observer's first report, after the page's own layout:
    // reading the height here would lay the page out once more in the task
    // that mounts the list.
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  const onScroll = useCallback((e: UIEvent<T>) => setScrollTop(e.currentTarget.scrollTop), []);
  return { listRef, scrollTop, viewport, onScroll };
}
