// Parts of a screen that may come one frame after the rest: a large screen
// shown for the first time is then two short tasks of the page, not one long one.
import { useEffect, useState } from 'react';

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
    let timer = 0;
    // After the frame that paints what is already there, in a task of its own.
    const frame = requestAnimationFrame(() => {
      timer = window.setTimeout(() => setAfter(true), 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [on, after]);
  return on && after;
}
