// Start-up work that the first screen does not show waits until that screen
// is on the display: its fonts in, two frames painted, then a task of its
// own. A window that paints nothing at first (started hidden) gets there
// after a short guard instead; a page without the font loading API (not a
// web view) has nothing to wait for.

const GUARD_MS = 1500;

let firstScreen: Promise<void> | undefined;

function nextFrame(run: () => void): void {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => run());
  else setTimeout(run, 0);
}

/** Settles once, when the page's first screen has been painted; later calls settle at once. */
export function afterFirstScreen(): Promise<void> {
  firstScreen ??= new Promise<void>((resolve) => {
    if (typeof document === 'undefined' || !('fonts' in document)) {
      resolve();
      return;
    }
    const guard = setTimeout(resolve, GUARD_MS);
    void document.fonts.ready
      .catch(() => undefined)
      .then(() =>
        nextFrame(() =>
          nextFrame(() =>
            setTimeout(() => {
              clearTimeout(guard);
              resolve();
            }, 0),
          ),
        ),
      );
  });
  return firstScreen;
}
