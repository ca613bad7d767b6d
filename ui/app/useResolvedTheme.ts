// The theme the page shows: the setting, or the system's appearance when the
// setting is "system" (followed live, without a reload); and the window told
// of it, so that its background behind the page, and at the next start, is
// the theme's.
import { useEffect, useSyncExternalStore } from 'react';
import { appStore } from '../project/appStore';
import type { Theme } from '../project/settings';
import { afterFirstScreen } from '../shell/afterFirstScreen';
import { tellWindowTheme } from '../shell/services';

export type ResolvedTheme = 'dark' | 'light';

const LIGHT_QUERY = '(prefers-color-scheme: light)';

export function resolveTheme(setting: Theme, systemPrefersLight: boolean): ResolvedTheme {
  if (setting === 'dark' || setting === 'light') return setting;
  return systemPrefersLight ? 'light' : 'dark';
}

function lightQuery(): MediaQueryList | null {
  return typeof window !== 'undefined' && typeof window.matchMedia === 'function' ? window.matchMedia(LIGHT_QUERY) : null;
}

function subscribe(onChange: () => void): () => void {
  const query = lightQuery();
  if (!query) return () => {};
  query.addEventListener('change', onChange);
  return () => query.removeEventListener('change', onChange);
}

function prefersLight(): boolean {
  return lightQuery()?.matches ?? false;
}

/** Whether the system asks for a light appearance, kept current. */
export function useSystemPrefersLight(): boolean {
  return useSyncExternalStore(subscribe, prefersLight, () => false);
}

/** "dark" or "light" from the theme setting. */
export function useResolvedTheme(): ResolvedTheme {
  const setting = appStore((s) => s.settings.theme);
  const systemLight = useSystemPrefersLight();
  return resolveTheme(setting, systemLight);
}

/** Tells the window the theme setting and the theme shown: once the first screen is on the display, then on every change. */
export function useWindowTheme(setting: Theme, shown: ResolvedTheme): void {
  useEffect(() => {
    let current = true;
    afterFirstScreen()
      .then(() => (current ? tellWindowTheme(setting, shown) : undefined))
      .catch((err: unknown) => console.error('No se pudo pasar el tema a la ventana:', err));
    return () => {
      current = false;
    };
  }, [setting, shown]);
}
