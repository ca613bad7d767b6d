// Whether an element has come near the visible part of the page: a list of
// many thumbnails loads only the pictures that can be seen (or are about to
// be, on a short scroll), not every stored image at once. One observer is
// shared by every element that asks; an element, once near, stays so.

import { useEffect, useState, type RefObject } from 'react';

/** How far outside the visible area an element already counts as near. */
const NEAR_MARGIN = '300px';

type Wake = () => void;

let observer: IntersectionObserver | null = null;
const waiting = new Map<Element, Wake>();

function sharedObserver(): IntersectionObserver {
  if (observer === null) {
    observer = new IntersectionObserver(
      (entries) => {
        for (const entry of entries) {
          if (!entry.isIntersecting) continue;
          const wake = waiting.get(entry.target);
          waiting.delete(entry.target);
          observer?.unobserve(entry.target);
          wake?.();
        }
      },
      { rootMargin: NEAR_MARGIN },
    );
  }
  return observer;
}

/** True once the element of `ref` is near the viewport; at once where the page cannot tell. */
export function useNearViewport(ref: RefObject<Element | null>): boolean {
  const [near, setNear] = useState(() => typeof IntersectionObserver === 'undefined');
  useEffect(() => {
    const element = ref.current;
    if (near || !element) return undefined;
    const shared = sharedObserver();
    waiting.set(element, () => setNear(true));
    shared.observe(element);
    return () => {
      waiting.delete(element);
      shared.unobserve(element);
    };
  }, [near, ref]);
  return near;
}
