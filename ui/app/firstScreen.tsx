// The first screen a new user sees (the sign-in screen under the menu bar),
// rendered to HTML at build time from the same components the page mounts,
// and the script that runs before the first paint: index.html carries both,
// so the window paints the finished screen before the page's own script has
// run, and that script then takes over the same elements (main.tsx).
import { StrictMode } from 'react';
import { renderToString } from 'react-dom/server';
import { accountServerKey, currentAccountServer, sessionKey } from '../project/accounts';
import { normalizeServerUrl } from '../project/identity';
import { serverHost } from '../account/signInForm';
import { SETTINGS_KEY } from '../project/settings';
import { legacyKey } from '../shell/legacyStorage';
import { startupMarkName } from '../shell/startupProfile';
import { AppRoot } from './AppRoot';
import { beforeFirstPaint, type FirstPaintBuild, type FirstPaintKeys, type FirstPaintScreens, type FirstPaintWaits } from './firstPaint';

/** The root's first render while nobody is signed in, as HTML. */
export function renderFirstScreen(): string {
  return renderToString(
    <StrictMode>
      <AppRoot />
    </StrictMode>,
  );
}

/** The account server the server form is drawn with: its host stands where the stored server's goes. */
export const PLACEHOLDER_SERVER = 'https://servidor-de-cuentas.invalid';

/** `run` with `server` stored as account server ('' for local profiles; null for nothing stored), the storage put back after. */
function withStoredServer<T>(server: string | null, run: () => T): T {
  const before = localStorage.getItem(accountServerKey);
  try {
    if (server === null) localStorage.removeItem(accountServerKey);
    else localStorage.setItem(accountServerKey, server);
    return run();
  } finally {
    if (before === null) localStorage.removeItem(accountServerKey);
    else localStorage.setItem(accountServerKey, before);
  }
}

/** The first screen as index.html carries it: the root's markup, the templates of its other forms, and what the head's script needs of them. */
export interface FirstScreens {
  markup: string;
  /** By id ("first-screen-server", "first-screen-local"). */
  templates: Record<string, string>;
  screens: FirstPaintScreens;
}

/**
 * The sign-in screen drawn with nothing stored (the root's), and the form of
 * each other place accounts may live: an account server (its host a
 * placeholder that the head's script replaces with the stored server's) and,
 * when the build has a default server, local profiles.
 */
export function renderFirstScreens(): FirstScreens {
  const shown = withStoredServer(null, currentAccountServer);
  const placeholder = serverHost(PLACEHOLDER_SERVER);
  const server = withStoredServer(PLACEHOLDER_SERVER, renderFirstScreen);
  if (server.split(`>${placeholder}<`).length !== 2) throw new Error('first screen: the server form must name its host once, as an element of its own');
  const templates: Record<string, string> = { 'first-screen-server': server };
  if (shown !== '') templates['first-screen-local'] = withStoredServer('', renderFirstScreen);
  return { markup: withStoredServer(null, renderFirstScreen), templates, screens: { shown, placeholder } };
}

/** The first screen's font, by the weights its text uses. */
export const FIRST_SCREEN_FONT = { family: 'IBM Plex Sans', weights: [400, 500, 600, 700] } as const;

// A font or the picture that does not come holds the screen back no longer than this.
const HOLD_LIMIT_MS = 1000;

/** The text of the head's script: `beforeFirstPaint` with the page's storage keys, the built picture's URL, and the built faces and entry. */
export function firstPaintScript(pictureUrl: string, built: FirstPaintBuild = { faces: [] }): string {
  const keys: FirstPaintKeys = {
    settings: SETTINGS_KEY,
    session: sessionKey,
    accountServer: accountServerKey,
    legacySettings: legacyKey(SETTINGS_KEY),
    legacySession: legacyKey(sessionKey),
    legacyAccountServer: legacyKey(accountServerKey),
  };
  const waits: FirstPaintWaits = {
    ...FIRST_SCREEN_FONT,
    picture: pictureUrl,
    limitMs: HOLD_LIMIT_MS,
    shownMark: startupMarkName('tipos de letra y foto de la primera pantalla listos; se muestra'),
  };
  // The page's own reading of a stored server, carried as the functions' text.
  const accounts = `{ normalize: ${normalizeServerUrl.toString()}, host: ${serverHost.toString()} }`;
  return `(${beforeFirstPaint.toString()})(window, ${JSON.stringify(keys)}, ${JSON.stringify(waits)}, ${JSON.stringify(built)}, ${accounts});`;
}
