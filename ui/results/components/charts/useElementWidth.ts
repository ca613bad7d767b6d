// The client width of an element, 0 until it is known, so charts can wait
// for it. One resize observer serves every chart on the page: its first
// report comes after the browser's own layout, so no chart forces a layout
// of the page (with a table of every image under it) just to learn its width,
// and the charts that learn a width in one report draw together, before that
// frame is painted. A chart with much to draw (hundreds of marks) can ask to
// learn its width later instead: it is drawn in a task of its own right after
// that frame, so no frame waits for it.
import { useCallback, useRef, useState, type RefCallback } from 'react';
import { flushSync } from 'react-dom';

type WidthListener = (width: number) => void;
interface Listener {
  update: WidthListener;
  /** Answers whether the chart draws after the frame rather than before it. */
  later: () => boolean;
}

const listeners = new Map<Element, Listener>();
let observer: ResizeObserver | null = null;

function sharedObserver(): ResizeObserver {
  observer ??= new ResizeObserver((entries) => {
    // The widths are read from the entries, not from the elements, which
    // would force a layout again. Chart boxes have no padding, so the
    // content width is the client width.
    const changes: [WidthListener, number][] = [];
    for (const entry of entries) {
      const listener = listeners.get(entry.target);
      if (!listener) continue;
      const width = Math.round(entry.contentRect.width);
      // Drawn in a task of its own, once this frame is painted.
      if (listener.later()) setTimeout(() => listener.update(width), 0);
      else changes.push([listener.update, width]);
    }
    if (changes.length === 0) return;
    flushSync(() => {
      for (const [update, width] of changes) update(width);
    });
  });
  return observer;
}

export function useElementWidth<T extends HTMLElement = HTMLDivElement>({ later = false }: { later?: boolean } = {}): [RefCallback<T>, number] {
  const [width, setWidth] = useState(0);
  const last = useRef(0);
  const drawLater = useRef(later);
  drawLater.current = later;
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
      listeners.set(node, { update, later: () => drawLater.current });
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
