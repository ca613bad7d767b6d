// The client width of an element, 0 until it is known, so charts can wait
// for it. One resize observer serves every chart on the page: its first
// report comes after the browser's own layout, so no chart forces a layout
// of the page (with a table of every image under it) just to learn its width,
// and the charts that learn a width in one report draw together, before that
// frame is painted.
import { useCallback, useRef, useState, type RefCallback } from 'react';
import { flushSync } from 'react-dom';

type WidthListener = (width: number) => void;

const listeners = new Map<Element, WidthListener>();
let observer: ResizeObserver | null = null;

function sharedObserver(): ResizeObserver {
  observer ??= new ResizeObserver((entries) => {
    // The widths are read from the entries, not from the elements, which
    // would force a layout again. Chart boxes have no padding, so the
    // content width is the client width.
    const changes: [WidthListener, number][] = [];
    for (const entry of entries) {
      const listener = listeners.get(entry.target);
      if (listener) changes.push([listener, Math.round(entry.contentRect.width)]);
    }
    if (changes.length === 0) return;
    flushSync(() => {
      for (const [listener, width] of changes) listener(width);
    });
  });
  return observer;
}

export function useElementWidth<T extends HTMLElement = HTMLDivElement>(): [RefCallback<T>, number] {
  const [width, setWidth] = useState(0);
  const last = useRef(0);
  const update = useCallback((next: number) => {
    if (next === last.current) return;
    last.current = next;
    setWidth(next);
  }, []);

  const ref = useCallback(
    (node: T | null) => {
      if (!node) return;
      if (typeof ResizeObserver === 'undefined') {
        // Without an observer (older engines, test DOMs) the width is read
        // once when the element arrives.
        update(node.clientWidth);
        return;
      }
      listeners.set(node, update);
      sharedObserver().observe(node);
      return () => {
        listeners.delete(node);
        observer?.unobserve(node);
      };
    },
    [update],
  );

  return [ref, width];
}
