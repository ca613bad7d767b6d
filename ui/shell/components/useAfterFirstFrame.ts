// Parts of a screen that may come one frame after the rest: a large screen
// shown for the first time is then two short tasks of the page, not one long one.
import { useEffect, useState } from 'react';

/**
 * Runs `fn` after the frame that paints what is already there, in a task of
 * its own; the returned function cancels it.
 */
export function afterNextPaint(fn: () => void): () => void {
  let timer = 0;
  const frame = requestAnimationFrame(() => {
    timer = window.setTimeout(fn, 0);
  });
  return () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
}

/**
 * False until the frame that shows the component is painted, then true; with
 * `on`, the wait starts when `on` turns true, and the answer is false again
 * while `on` is false.
 */
export function useAfterFirstFrame(on = true): boolean {
  const [after, setAfter] = useState(false);
  if (!on && after) setAfter(false);
  useEffect(() => {
    if (!on || after) return;
    return afterNextPaint(() => setAfter(true));
  }, [on, after]);
  return on && after;
}
