// Whether an element is narrower than a threshold, kept current by a resize
// observer: components drop secondary parts (the canvas's zoom percentage)
// when their own box, not the window, gets small.
import { useCallback, useRef, useState } from 'react';
import { flushSync } from 'react-dom';

/**
 * Answers a ref to attach to the element and a flag that is true while the
 * element is narrower than `threshold` CSS pixels.
 *
 * Attaching the element changes no state: the observer's first report, which
 * comes after layout and before the element is painted, sets the flag, and
 * only when it differs. So a workspace that mounts several of these lays out
 * once, not once more per element.
 */
export function useIsNarrow<T extends Element = HTMLDivElement>(threshold: number): [(el: T | null) => (() => void) | undefined, boolean] {
  const [narrow, setNarrow] = useState(false);
  const shown = useRef(narrow);
  shown.current = narrow;

  const ref = useCallback(
    (el: T | null) => {
      if (!el || typeof ResizeObserver === 'undefined') return undefined;
      const observer = new ResizeObserver((entries) => {
        const entry = entries[entries.length - 1];
        if (!entry) return;
        const width = entry.target.getBoundingClientRect().width;
        const next = width > 0 && width < threshold;
        if (next === shown.current) return;
        shown.current = next;
        // Drawn in this frame, not one frame later.
        flushSync(() => setNarrow(next));
      });
      observer.observe(el);
      return () => observer.disconnect();
    },
    [threshold],
  );
  return [ref, narrow];
}
