// The theme the page shows: the setting, or the system's appearance when the
// setting is "system" (followed live, without a reload).
import { useSyncExternalStore } from 'react';
import { appStore } from '../project/appStore';
import type { Theme } from '../project/settings';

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
