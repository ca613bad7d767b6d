// Progress of long work, shown at most a few times a second. Each change on
// screen costs the window a frame (with software OpenGL a whole composite of
// the window, tens of milliseconds of processor time), and work that reports
// every item, such as an import of hundreds of small images, would redraw it
// tens of times a second. The first and the last report show at once; one
// held back shows when its turn comes, so the screen never lags far behind.

/** The least time between two progress changes on screen (ms). */
export const PROGRESS_EVERY_MS = 250;

export interface PacedProgress {
  /** Takes a report of the work: `done` of `total` items. */
  report: (done: number, total: number) => void;
  /** Drops a report held back (the work has ended or was left). */
  cancel: () => void;
}

/** A progress reporter that passes reports on to `show` at most once every `everyMs`. */
export function pacedProgress(
  show: (done: number, total: number) => void,
  everyMs = PROGRESS_EVERY_MS,
  now: () => number = () => performance.now(),
): PacedProgress {
  let shownAt = -Infinity;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let held: [number, number] | null = null;
  const flush = () => {
    timer = null;
    if (!held) return;
    const [done, total] = held;
    held = null;
    shownAt = now();
    show(done, total);
  };
  return {
    report(done, total) {
      held = [done, total];
      if (done >= total) {
        if (timer) clearTimeout(timer);
        flush();
        return;
      }
      if (timer) return;
      const wait = shownAt + everyMs - now();
      if (wait <= 0) flush();
      else timer = setTimeout(flush, wait);
    },
    cancel() {
      if (timer) clearTimeout(timer);
      timer = null;
      held = null;
    },
  };
}
