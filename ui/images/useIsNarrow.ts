// Whether an element is narrower than a threshold, kept current by a resize
// observer: components drop secondary parts (the canvas's zoom percentage)
// when their own box, not the window, gets small.
import { useCallback, useEffect, useState } from 'react';

/**
 * Answers a ref to attach to the element and a flag that is true while the
 * element is narrower than `threshold` CSS pixels.
 */
export function useIsNarrow<T extends Element = HTMLDivElement>(threshold: number): [(el: T | null) => void, boolean] {
  const [element, setElement] = useState<T | null>(null);
  const [narrow, setNarrow] = useState(false);

  useEffect(() => {
    if (!element) return;
    const measure = (width: number) => setNarrow(width > 0 && width < threshold);
    measure(element.getBoundingClientRect().width);
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver((entries) => {
      const entry = entries[entries.length - 1];
      if (entry) measure(entry.target.getBoundingClientRect().width);
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [element, threshold]);

  const ref = useCallback((el: T | null) => setElement(el), []);
  return [ref, narrow];
}
