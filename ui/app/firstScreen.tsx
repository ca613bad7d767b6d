// The first screen a new user sees (the sign-in screen under the menu bar),
// rendered to HTML at build time from the same components the page mounts,
// and the script that runs before the first paint: index.html carries both,
// so the window paints the finished screen before the page's own script has
// run, and that script then takes over the same elements (main.tsx).
import { StrictMode } from 'react';
import { renderToString } from 'react-dom/server';
import { sessionKey } from '../account/accounts';
import { SETTINGS_KEY } from '../project/settings';
import { legacyKey } from '../shell/legacyStorage';
import { startupMarkName } from '../shell/startupProfile';
import { AppRoot } from './AppRoot';
import { beforeFirstPaint, type FirstPaintBuild, type FirstPaintKeys, type FirstPaintWaits } from './firstPaint';

/** The root's first render while nobody is signed in, as HTML. */
export function renderFirstScreen(): string {
  return renderToString(
    <StrictMode>
      <AppRoot />
    </StrictMode>,
  );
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
    legacySettings: legacyKey(SETTINGS_KEY),
    legacySession: legacyKey(sessionKey),
  };
  const waits: FirstPaintWaits = {
    ...FIRST_SCREEN_FONT,
    picture: pictureUrl,
    limitMs: HOLD_LIMIT_MS,
    shownMark: startupMarkName('tipos de letra y foto de la primera pantalla listos; se muestra'),
  };
  return `(${beforeFirstPaint.toString()})(window, ${JSON.stringify(keys)}, ${JSON.stringify(waits)}, ${JSON.stringify(built)});`;
}
