// What index.html does before its first paint, in a script of its own in the
// page's head (inlined at build time from this function's text, so it uses
// nothing outside itself): the theme the root will apply, set on the root
// element before anything is drawn; when someone is signed in, a mark that
// keeps the sign-in screen index.html carries off the display; and the
// screen held back until its fonts and picture are ready, so that its first
// frame is the finished screen and not the screen in steps.

/** The browser-storage keys the script reads; the older generation's are read when the current ones are missing. */
export interface FirstPaintKeys {
  settings: string;
  session: string;
  legacySettings: string;
  legacySession: string;
}

/** What the first screen waits for: the weights of its font family, and its picture. */
export interface FirstPaintWaits {
  family: string;
  weights: readonly number[];
  picture: string;
  /** The longest the screen is held back, whatever has not arrived. */
  limitMs: number;
  /** The start-up profile's mark of the moment the screen is let through. */
  shownMark: string;
}

/** The parts of the page's window the script uses. */
export type FirstPaintWindow = Pick<Window, 'document' | 'localStorage' | 'matchMedia' | 'setTimeout'> & { performance?: Pick<Performance, 'mark'> };

/**
 * Marks the root element: its data-theme; "data-signed-in" when a session is
 * stored; otherwise "data-holding" until the fonts and the picture are in (or
 * `waits.limitMs` has passed).
 */
export function beforeFirstPaint(win: FirstPaintWindow, keys: FirstPaintKeys, waits: FirstPaintWaits): void {
  const root = win.document.documentElement;
  const read = (key: string, legacy: string): unknown => {
    try {
      const storage = win.localStorage;
      return JSON.parse(storage.getItem(key) ?? storage.getItem(legacy) ?? 'null');
    } catch {
      return null;
    }
  };
  const settings = read(keys.settings, keys.legacySettings);
  const setting = settings !== null && typeof settings === 'object' ? (settings as { theme?: unknown }).theme : undefined;
  let light = setting === 'light';
  if (setting === 'system') {
    try {
      light = win.matchMedia('(prefers-color-scheme: light)').matches;
    } catch {
      light = false;
    }
  }
  root.setAttribute('data-theme', light ? 'light' : 'dark');
  const session = read(keys.session, keys.legacySession);
  if (session !== null && typeof session === 'object' && typeof (session as { email?: unknown }).email === 'string') {
    // Their screen is not this one: nothing of it to wait for.
    root.setAttribute('data-signed-in', '');
    return;
  }

  const fonts = win.document.fonts as FontFaceSet | undefined;
  if (!fonts || typeof fonts.load !== 'function') return;
  root.setAttribute('data-holding', '');
  // Kept until the page has the screen on the display (main.tsx).
  root.setAttribute('data-starting', '');
  const release = () => {
    if (!root.hasAttribute('data-holding')) return;
    root.removeAttribute('data-holding');
    win.performance?.mark?.(waits.shownMark);
  };
  const ready: Promise<unknown>[] = waits.weights.map((weight) => fonts.load(`${weight} 16px "${waits.family}"`));
  // The screen's own picture element, loaded (the document is still being
  // read: its load event is caught on the way down).
  ready.push(
    new Promise((settle) => {
      const loaded = (event: Event) => {
        const target = event.target as { getAttribute?: (name: string) => string | null } | null;
        if (target?.getAttribute?.('src') === waits.picture) settle(undefined);
      };
      win.document.addEventListener('load', loaded, true);
      win.document.addEventListener('error', loaded, true);
    }),
  );
  Promise.allSettled(ready).then(release, release);
  win.setTimeout(release, waits.limitMs);
}
