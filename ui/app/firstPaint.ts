// What index.html does before its first paint, in a script of its own in the
// page's head (inlined at build time from this function's text, so it uses
// nothing outside itself but what it is given): the font faces of the first
// screen, made from their bytes; the theme the root will apply, set on the
// root element before anything is drawn; when someone is signed in, a mark
// that keeps the sign-in screen index.html carries off the display; the
// sign-in screen drawn for where accounts live, when the stored account
// server is not the one index.html's root was drawn for; the screen held
// back until its fonts and picture are ready, so that its first frame is the
// finished screen and not the screen in steps; and the page's own script,
// started once that screen is painted.

/** The browser-storage keys the script reads; the older generation's are read when the current ones are missing. */
export interface FirstPaintKeys {
  settings: string;
  session: string;
  accountServer: string;
  legacySettings: string;
  legacySession: string;
  legacyAccountServer: string;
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

/** A font face the page carries in index.html: its descriptors and its file, in Base64. */
export interface FirstPaintFace {
  family: string;
  weight: string;
  unicodeRange: string;
  data: string;
}

/**
 * The sign-in screen's forms in index.html: the root's, drawn with nothing
 * stored, and a template of each other form (id "first-screen-local" for
 * local profiles, "first-screen-server" for an account server, whose host is
 * written as `placeholder`).
 */
export interface FirstPaintScreens {
  /** The account server the root's screen was drawn for, as the page reads it ('' for local profiles). */
  shown: string;
  placeholder: string;
}

/** What the build put in index.html for the script: the first screen's faces, its forms and the page's entry script. */
export interface FirstPaintBuild {
  faces: readonly FirstPaintFace[];
  /** The entry module's URL, when index.html leaves starting it to this script. */
  entry?: string;
  screens?: FirstPaintScreens;
}

/** How the page reads a stored account server's address and names its host (given as functions the script carries). */
export interface FirstPaintAccounts {
  normalize(address: string): string;
  host(address: string): string;
}

/** The parts of the page's window the script uses. */
export type FirstPaintWindow = Pick<Window, 'document' | 'localStorage' | 'matchMedia' | 'setTimeout'> & {
  performance?: Pick<Performance, 'mark'>;
  requestAnimationFrame?: (run: () => void) => unknown;
  atob?: (data: string) => string;
  FontFace?: typeof FontFace;
};

/**
 * Adds the built faces to the page's fonts; marks the root element: its
 * data-theme; "data-signed-in" when a session is stored; otherwise
 * "data-holding" until the fonts and the picture are in (or `waits.limitMs`
 * has passed) and the sign-in screen is the one for the stored account
 * server. Starts the built entry script once the document is read and, while
 * the screen is held, a frame after it is let through.
 */
export function beforeFirstPaint(
  win: FirstPaintWindow,
  keys: FirstPaintKeys,
  waits: FirstPaintWaits,
  built: FirstPaintBuild = { faces: [] },
  accounts?: FirstPaintAccounts,
): void {
  // The steps are functions of this one: the head carries its text alone.
  const doc = win.document;
  const root = doc.documentElement;
  const fonts = doc.fonts as FontFaceSet | undefined;

  // Evaluating the page's script takes the page's thread for tens of
  // milliseconds: started as the document is read it would come between the
  // screen being ready and its first paint. The screen index.html carries
  // needs no script to be drawn.
  let started = false;
  const startEntry = () => {
    const entry = built.entry;
    if (started || entry === undefined) return;
    started = true;
    const run = () => {
      const script = doc.createElement('script');
      script.type = 'module';
      script.crossOrigin = 'anonymous';
      script.src = entry;
      doc.head.appendChild(script);
    };
    if (doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', run, { once: true });
    else run();
  };

  // A face made from bytes is ready as it is made: the first layout has it
  // and never looks for a stand-in among the system's fonts, as it does
  // while a style sheet's face is still loading (tens of milliseconds of
  // font matching on the page's thread, before the first paint).
  const addFaces = () => {
    const Face = win.FontFace;
    if (!fonts || typeof fonts.add !== 'function' || !Face || !win.atob) return;
    for (const face of built.faces) {
      try {
        const text = win.atob(face.data);
        const bytes = new Uint8Array(text.length);
        for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
        fonts.add(new Face(face.family, bytes, { weight: face.weight, unicodeRange: face.unicodeRange, display: 'swap' }));
      } catch {
        // A face the engine refuses: its text is drawn in the next family of the style sheet.
      }
    }
  };

  const readText = (key: string, legacy: string): string | null => {
    try {
      const storage = win.localStorage;
      return storage.getItem(key) ?? storage.getItem(legacy);
    } catch {
      return null;
    }
  };
  const read = (key: string, legacy: string): unknown => {
    try {
      return JSON.parse(readText(key, legacy) ?? 'null');
    } catch {
      return null;
    }
  };

  // The stored theme setting on the root ("system" as the desktop prefers).
  const applyTheme = () => {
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
  };

  const signedIn = () => {
    const session = read(keys.session, keys.legacySession);
    return session !== null && typeof session === 'object' && typeof (session as { email?: unknown }).email === 'string';
  };

  // The sign-in screen for where accounts live: the root's when the stored
  // server is the one it was drawn for, else the template of the other form
  // with the server's host written in, taken into the root once the
  // document is read (before the page's script, which starts after that).
  // Without its template the root is emptied, and the page draws the screen.
  // Answers when it is drawn, and whether it is still to be.
  const drawSignInScreen = (): { drawn: Promise<unknown>; drawing: () => boolean } => {
    const screens = built.screens;
    const done = { drawn: Promise.resolve() as Promise<unknown>, drawing: () => false };
    if (!screens || !accounts) return done;
    const server = accounts.normalize(readText(keys.accountServer, keys.legacyAccountServer) ?? screens.shown);
    if (server === screens.shown) return done;
    const draw = () => {
      const screen = doc.getElementById('root');
      const template = doc.getElementById(server === '' ? 'first-screen-local' : 'first-screen-server') as HTMLTemplateElement | null;
      if (!screen) return;
      if (!template) {
        screen.replaceChildren();
        return;
      }
      const content = template.content.cloneNode(true);
      const host = accounts.host(server);
      const write = (node: Node) => {
        if (node.nodeType === 3 && node.nodeValue === screens.placeholder) node.nodeValue = host;
        node.childNodes.forEach(write);
      };
      if (server !== '') write(content);
      screen.replaceChildren(content);
    };
    if (doc.readyState !== 'loading') {
      draw();
      return done;
    }
    let drawing = true;
    const drawn = new Promise((settle) =>
      doc.addEventListener(
        'DOMContentLoaded',
        () => {
          draw();
          drawing = false;
          settle(undefined);
        },
        { once: true },
      ),
    );
    return { drawn, drawing: () => drawing };
  };

  // The screen's own picture element, loaded (the document is still being
  // read: its load event is caught on the way down).
  const pictureLoaded = () =>
    new Promise((settle) => {
      const loaded = (event: Event) => {
        const target = event.target as { getAttribute?: (name: string) => string | null } | null;
        if (target?.getAttribute?.('src') === waits.picture) settle(undefined);
      };
      doc.addEventListener('load', loaded, true);
      doc.addEventListener('error', loaded, true);
      // Its bytes are usually in by the time the document is read, and the
      // load event comes only after the first style and layout: an element
      // already complete lets the screen through without waiting for it.
      doc.addEventListener(
        'DOMContentLoaded',
        () => {
          const picture = Array.from(doc.images).find((image) => image.getAttribute('src') === waits.picture);
          if (picture?.complete && picture.naturalWidth > 0) settle(undefined);
        },
        { once: true },
      );
    });

  // The screen held back until its fonts, its picture and its form are in,
  // or `waits.limitMs` has passed; the page's script a frame after.
  const holdUntilReady = (fontSet: FontFaceSet, screen: { drawn: Promise<unknown>; drawing: () => boolean }) => {
    root.setAttribute('data-holding', '');
    // Kept until the page has the screen on the display (main.tsx).
    root.setAttribute('data-starting', '');
    const release = () => {
      if (!root.hasAttribute('data-holding')) return;
      root.removeAttribute('data-holding');
      win.performance?.mark?.(waits.shownMark);
      const afterPaint = () => win.setTimeout(startEntry, 0);
      if (win.requestAnimationFrame) win.requestAnimationFrame(afterPaint);
      else afterPaint();
    };
    const ready: Promise<unknown>[] = waits.weights.map((weight) => fontSet.load(`${weight} 16px "${waits.family}"`));
    ready.push(pictureLoaded(), screen.drawn);
    Promise.allSettled(ready).then(release, release);
    // However long fonts take, the screen shows only once it is the right one.
    win.setTimeout(() => (screen.drawing() ? void screen.drawn.then(release) : release()), waits.limitMs);
  };

  addFaces();
  applyTheme();
  if (signedIn()) {
    // Their screen is not this one: nothing of it to wait for.
    root.setAttribute('data-signed-in', '');
    startEntry();
    return;
  }
  const screen = drawSignInScreen();
  if (!fonts || typeof fonts.load !== 'function') {
    startEntry();
    return;
  }
  holdUntilReady(fonts, screen);
}
