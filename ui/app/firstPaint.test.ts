import { afterEach, describe, expect, it, vi } from 'vitest';
import { accountServerKey, readSession, sessionKey } from '../project/accounts';
import { SETTINGS_KEY, loadSettings } from '../project/settings';
import { legacyKey, moveLegacyStorageKeys } from '../shell/legacyStorage';
import { beforeFirstPaint, type FirstPaintWaits, type FirstPaintWindow } from './firstPaint';
import { firstPaintScript } from './firstScreen';
import { resolveTheme } from './useResolvedTheme';

const keys = {
  settings: SETTINGS_KEY,
  session: sessionKey,
  accountServer: accountServerKey,
  legacySettings: legacyKey(SETTINGS_KEY),
  legacySession: legacyKey(sessionKey),
  legacyAccountServer: legacyKey(accountServerKey),
};
const waits: FirstPaintWaits = {
  family: 'IBM Plex Sans',
  weights: [400, 700],
  picture: '/assets/foto.jpg',
  limitMs: 1000,
  shownMark: 'quorvel:mostrada',
};

interface Pending {
  resolve(): void;
  reject(reason?: unknown): void;
}

/** A face the fake engine made: its family, bytes and descriptors. */
interface MadeFace {
  family: string;
  bytes: Uint8Array;
  descriptors: FontFaceDescriptors;
}

/**
 * A window over jsdom's storage and root element, whose fonts and picture
 * settle when the test says, whose frames run when the test says, and which
 * keeps the faces and scripts the page is given.
 */
function fakeWindow(prefersLight: boolean, readyState: DocumentReadyState = 'interactive') {
  const fonts: Pending[] = [];
  const loads: string[] = [];
  const listeners: [string, (event: Event) => void][] = [];
  const marks: string[] = [];
  const added: MadeFace[] = [];
  const scripts: HTMLScriptElement[] = [];
  const frames: (() => void)[] = [];
  class FakeFontFace {
    constructor(family: string, bytes: Uint8Array, descriptors: FontFaceDescriptors) {
      if (family === 'Rota') throw new SyntaxError('not a font');
      Object.assign(this, { family, bytes, descriptors });
    }
  }
  const images: { getAttribute(name: string): string | null; complete: boolean; naturalWidth: number }[] = [];
  const doc = {
    documentElement: document.documentElement,
    readyState,
    images,
    fonts: {
      load: (font: string) => {
        loads.push(font);
        return new Promise<void>((resolve, reject) => fonts.push({ resolve, reject }));
      },
      add: (face: MadeFace) => added.push(face),
    },
    createElement: (tag: string) => document.createElement(tag),
    getElementById: (id: string) => document.getElementById(id),
    head: { appendChild: (script: HTMLScriptElement) => scripts.push(script) },
    addEventListener: (type: string, listener: (event: Event) => void, options?: boolean | AddEventListenerOptions) => {
      if (options === true || type === 'DOMContentLoaded') listeners.push([type, listener]);
    },
  };
  const win = {
    document: doc,
    localStorage,
    matchMedia: (query: string) => ({ matches: query === '(prefers-color-scheme: light)' && prefersLight }),
    setTimeout: (run: () => void, ms: number) => setTimeout(run, ms),
    requestAnimationFrame: (run: () => void) => frames.push(run),
    performance: { mark: (name: string) => marks.push(name) },
    atob: (data: string) => atob(data),
    FontFace: FakeFontFace,
  } as unknown as FirstPaintWindow;
  /** The document read to its end. */
  const documentRead = () => {
    doc.readyState = 'interactive';
    for (const [type, listener] of listeners) if (type === 'DOMContentLoaded') listener({} as Event);
  };
  /** A load or error event of an element of the page with this src, as the document sees it on the way down. */
  const element = (type: 'load' | 'error', src: string) => {
    const target = document.createElement('img');
    target.setAttribute('src', src);
    for (const [kind, listener] of listeners) if (kind === type) listener({ target } as unknown as Event);
  };
  return { win, fonts, loads, element, marks, added, scripts, frames, documentRead, images };
}

const root = document.documentElement;

afterEach(() => {
  localStorage.clear();
  for (const name of ['data-theme', 'data-signed-in', 'data-holding', 'data-starting']) root.removeAttribute(name);
  vi.useRealTimers();
});

describe('beforeFirstPaint', () => {
  const settings = (theme: unknown) => JSON.stringify({ theme, projectsDir: '/p' });
  it.each([
    ['no settings', {}, false],
    ['dark', { [SETTINGS_KEY]: settings('dark') }, true],
    ['light', { [SETTINGS_KEY]: settings('light') }, false],
    ['system, light desktop', { [SETTINGS_KEY]: settings('system') }, true],
    ['system, dark desktop', { [SETTINGS_KEY]: settings('system') }, false],
    ['a theme the settings do not know', { [SETTINGS_KEY]: settings('sepia') }, true],
    ['unreadable settings', { [SETTINGS_KEY]: '{nope' }, true],
    ['settings that are not an object', { [SETTINGS_KEY]: '"light"' }, true],
    ['only the older generation\'s settings', { [legacyKey(SETTINGS_KEY)]: settings('light') }, false],
    ['both generations: the current one wins', { [SETTINGS_KEY]: settings('dark'), [legacyKey(SETTINGS_KEY)]: settings('light') }, true],
    ['a session', { [sessionKey]: JSON.stringify({ email: 'ana@lab.org', name: 'Ana' }) }, true],
    ['a session of the older generation', { [legacyKey(sessionKey)]: JSON.stringify({ email: 'ana@lab.org' }) }, false],
    ['a session without an email', { [sessionKey]: JSON.stringify({ name: 'Ana' }) }, false],
    ['a session that is a list', { [sessionKey]: '[1]' }, true],
    ['an unreadable session', { [sessionKey]: '{' }, false],
  ])('%s: the theme and the signed-in mark are what the page itself will find', (_, stored, prefersLight) => {
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
    beforeFirstPaint(fakeWindow(prefersLight).win, keys, waits);
    // What the page finds once its entry script has moved the older keys.
    moveLegacyStorageKeys(localStorage);
    const expectedTheme = resolveTheme(loadSettings(localStorage).theme, prefersLight);
    expect(root.getAttribute('data-theme')).toBe(expectedTheme);
    expect(root.hasAttribute('data-signed-in')).toBe(readSession() !== null);
    // Only the sign-in screen is held back for its fonts and picture.
    expect(root.hasAttribute('data-holding')).toBe(readSession() === null);
  });

  it('holds the screen until every font weight and the picture are in', async () => {
    const { win, fonts, loads, element } = fakeWindow(false);
    beforeFirstPaint(win, keys, waits);
    expect(loads).toEqual(['400 16px "IBM Plex Sans"', '700 16px "IBM Plex Sans"']);
    expect(root.hasAttribute('data-holding')).toBe(true);
    fonts[0].resolve();
    fonts[1].resolve();
    element('load', '/assets/otra.png');
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(root.hasAttribute('data-holding')).toBe(true);
    element('load', '/assets/foto.jpg');
    await vi.waitFor(() => expect(root.hasAttribute('data-holding')).toBe(false));
    // Shown, still without transitions: the page lets them back once the screen is on the display.
    expect(root.hasAttribute('data-starting')).toBe(true);
  });

  it.each([
    ['complete', true, 1400, false],
    ['still loading', false, 0, true],
    ['complete but broken', true, 0, true],
  ])('a picture %s when the document is read: held back %s', async (_, complete, naturalWidth, held) => {
    const { win, fonts, images, documentRead } = fakeWindow(false, 'loading');
    images.push({ getAttribute: (name) => (name === 'src' ? '/assets/foto.jpg' : null), complete, naturalWidth });
    beforeFirstPaint(win, keys, waits);
    for (const font of fonts) font.resolve();
    documentRead();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(root.hasAttribute('data-holding')).toBe(held);
  });

  it('holds nothing back for a font that fails to load or a picture that fails', async () => {
    const { win, fonts, element } = fakeWindow(false);
    beforeFirstPaint(win, keys, waits);
    fonts[0].reject();
    fonts[1].resolve();
    element('error', '/assets/foto.jpg');
    await vi.waitFor(() => expect(root.hasAttribute('data-holding')).toBe(false));
  });

  it('shows the screen after the limit when something never arrives, and marks that moment once', () => {
    vi.useFakeTimers();
    const { win, fonts, element, marks } = fakeWindow(false);
    beforeFirstPaint(win, keys, waits);
    vi.advanceTimersByTime(999);
    expect(root.hasAttribute('data-holding')).toBe(true);
    vi.advanceTimersByTime(1);
    expect(root.hasAttribute('data-holding')).toBe(false);
    expect(marks).toEqual(['quorvel:mostrada']);
    for (const font of fonts) font.resolve();
    element('load', '/assets/foto.jpg');
    expect(marks).toEqual(['quorvel:mostrada']);
  });

  it('makes the built faces from their bytes, on every path, skipping a face the engine refuses', () => {
    const faces = [
      { family: 'IBM Plex Sans', weight: '400', unicodeRange: 'U+0-FF', data: btoa('\x77\x4f\x46\x32\x00\xff') },
      { family: 'Rota', weight: '500', unicodeRange: 'U+0-FF', data: btoa('x') },
      { family: 'IBM Plex Sans', weight: '700', unicodeRange: 'U+0-FF', data: btoa('\x01\x02') },
    ];
    for (const signedIn of [false, true]) {
      if (signedIn) localStorage.setItem(sessionKey, JSON.stringify({ email: 'ana@lab.org' }));
      const { win, added } = fakeWindow(false);
      beforeFirstPaint(win, keys, waits, { faces });
      expect(added.map((face) => [face.family, face.descriptors.weight, Array.from(face.bytes)])).toEqual([
        ['IBM Plex Sans', '400', [0x77, 0x4f, 0x46, 0x32, 0x00, 0xff]],
        ['IBM Plex Sans', '700', [1, 2]],
      ]);
      expect(added[0].descriptors).toMatchObject({ unicodeRange: 'U+0-FF', display: 'swap' });
    }
  });

  it('starts the entry script a frame after the held screen is let through, once', async () => {
    const { win, fonts, element, scripts, frames } = fakeWindow(false);
    beforeFirstPaint(win, keys, waits, { faces: [], entry: '/assets/index-abc.js' });
    for (const font of fonts) font.resolve();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(scripts).toEqual([]);
    element('load', '/assets/foto.jpg');
    await vi.waitFor(() => expect(frames).toHaveLength(1));
    expect(scripts).toEqual([]);
    frames[0]();
    await vi.waitFor(() => expect(scripts).toHaveLength(1));
    expect(scripts[0].type).toBe('module');
    expect(scripts[0].getAttribute('src')).toBe('/assets/index-abc.js');
  });

  it('starts the entry script as soon as the document is read when there is no screen to hold', () => {
    localStorage.setItem(sessionKey, JSON.stringify({ email: 'ana@lab.org' }));
    const { win, scripts, documentRead } = fakeWindow(false, 'loading');
    beforeFirstPaint(win, keys, waits, { faces: [], entry: '/assets/index-abc.js' });
    expect(scripts).toEqual([]);
    documentRead();
    expect(scripts.map((script) => script.getAttribute('src'))).toEqual(['/assets/index-abc.js']);
  });

  describe('the sign-in form for where accounts live', () => {
    const accounts = { normalize: (text: string) => text.trim().replace(/\/+$/, ''), host: (text: string) => new URL(text).host };
    const screens = { shown: '', placeholder: 'servidor.invalid' };
    const page = () => {
      document.body.innerHTML =
        '<div id="root"><p>Perfiles locales</p></div><template id="first-screen-server"><p>Cuentas en <strong>servidor.invalid</strong></p></template>';
      return document.getElementById('root')!;
    };
    afterEach(() => {
      document.body.innerHTML = '';
    });

    it('draws the server form with the stored host once the document is read, and lets the screen through only then', async () => {
      localStorage.setItem(accountServerKey, 'https://cuentas.lab.example/');
      const screen = page();
      const { win, fonts, element, documentRead } = fakeWindow(false, 'loading');
      beforeFirstPaint(win, keys, waits, { faces: [], screens }, accounts);
      for (const font of fonts) font.resolve();
      element('load', '/assets/foto.jpg');
      await new Promise((resolve) => setTimeout(resolve, 0));
      expect(screen.innerHTML).toBe('<p>Perfiles locales</p>');
      expect(root.hasAttribute('data-holding')).toBe(true);
      documentRead();
      expect(screen.innerHTML).toBe('<p>Cuentas en <strong>cuentas.lab.example</strong></p>');
      await vi.waitFor(() => expect(root.hasAttribute('data-holding')).toBe(false));
    });

    it('keeps the held screen back past the limit until it is the right one', async () => {
      vi.useFakeTimers();
      localStorage.setItem(legacyKey(accountServerKey), 'https://viejo.lab.example');
      const screen = page();
      const { win, documentRead } = fakeWindow(false, 'loading');
      beforeFirstPaint(win, keys, waits, { faces: [], screens }, accounts);
      await vi.advanceTimersByTimeAsync(5000);
      expect(root.hasAttribute('data-holding')).toBe(true);
      documentRead();
      await vi.advanceTimersByTimeAsync(0);
      expect(screen.textContent).toBe('Cuentas en viejo.lab.example');
      expect(root.hasAttribute('data-holding')).toBe(false);
    });

    it.each([
      ['nothing stored', null, '<p>Perfiles locales</p>'],
      ['local profiles stored', '', '<p>Perfiles locales</p>'],
      // No template for local profiles when the root already is that form: the page draws it.
      ['a server, with the root drawn for another', 'https://a.example', '<p>Cuentas en <strong>a.example</strong></p>'],
    ])('%s', (_, stored, expected) => {
      if (stored !== null) localStorage.setItem(accountServerKey, stored);
      const screen = page();
      beforeFirstPaint(fakeWindow(false).win, keys, waits, { faces: [], screens }, accounts);
      expect(screen.innerHTML).toBe(expected);
    });

    it('empties the root when the form for the stored server is not in the page, so the page draws it', () => {
      localStorage.setItem(accountServerKey, '');
      const screen = page();
      beforeFirstPaint(fakeWindow(false).win, keys, waits, { faces: [], screens: { shown: 'https://a.example', placeholder: 'x' } }, accounts);
      expect(screen.innerHTML).toBe('');
    });
  });

  it('runs as the self-contained script index.html carries', () => {
    localStorage.setItem(SETTINGS_KEY, settings('light'));
    const { win } = fakeWindow(false);
    new Function('window', firstPaintScript('/assets/foto.jpg'))(win);
    expect(root.getAttribute('data-theme')).toBe('light');
  });
});
