// Work nobody waits for, run when the page has nothing else to do: at the
// engine's idle callback where it has one, else in a task of its own after
// the next frame and a short wait, so that what the user just asked for is
// painted first.

/** The longest an idle callback waits, and the wait after a frame without idle callbacks (ms). */
export const IDLE_TIMEOUT_MS = 1000;
export const IDLE_FALLBACK_MS = 50;

/** Runs `fn` once, when the page is idle (or `IDLE_TIMEOUT_MS` at the latest). */
export function whenIdle(fn: () => void): void {
  if (typeof requestIdleCallback === 'function') {
    requestIdleCallback(() => fn(), { timeout: IDLE_TIMEOUT_MS });
    return;
  }
  const later = () => setTimeout(fn, IDLE_FALLBACK_MS);
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(later);
  else later();
}
