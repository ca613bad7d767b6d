import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const told = vi.hoisted(() => ({ calls: [] as [string, string][] }));
vi.mock('../shell/services', async (original) => ({
  ...(await original<typeof import('../shell/services')>()),
  tellWindowTheme: async (setting: string, shown: string) => {
    told.calls.push([setting, shown]);
  },
}));

const { appStore } = await import('../project/appStore');
const { AppRoot } = await import('./AppRoot');
const { resolveTheme } = await import('./useResolvedTheme');

describe('resolveTheme', () => {
  it.each([
    ['dark', true, 'dark'],
    ['light', false, 'light'],
    ['system', true, 'light'],
    ['system', false, 'dark'],
  ] as const)('%s with system light %s → %s', (setting, light, expected) => {
    expect(resolveTheme(setting, light)).toBe(expected);
  });
});

describe('the page theme', () => {
  const initial = appStore.getState();
  let listeners: Array<() => void>;
  let systemLight: boolean;

  beforeEach(() => {
    listeners = [];
    systemLight = false;
    vi.stubGlobal(
      'matchMedia',
      vi.fn((query: string) => ({
        media: query,
        get matches() {
          return query === '(prefers-color-scheme: light)' && systemLight;
        },
        addEventListener: (_: string, fn: () => void) => listeners.push(fn),
        removeEventListener: (_: string, fn: () => void) => (listeners = listeners.filter((l) => l !== fn)),
      })),
    );
    appStore.setState(initial, true);
    appStore.setState({ init: vi.fn(async () => {}), ready: false });
  });

  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    document.documentElement.removeAttribute('data-theme');
  });

  it('follows the setting, and the system live for "system"', () => {
    appStore.setState({ settings: { ...initial.settings, theme: 'light' } });
    render(<AppRoot />);
    expect(document.documentElement.dataset.theme).toBe('light');

    act(() => appStore.setState({ settings: { ...initial.settings, theme: 'system' } }));
    expect(document.documentElement.dataset.theme).toBe('dark');

    systemLight = true;
    act(() => listeners.forEach((l) => l()));
    expect(document.documentElement.dataset.theme).toBe('light');

    act(() => appStore.setState({ settings: { ...initial.settings, theme: 'dark' } }));
    expect(document.documentElement.dataset.theme).toBe('dark');
  });

  it('tells the window the setting and the theme shown, once the first screen is on the display and at each change', async () => {
    told.calls.length = 0;
    appStore.setState({ settings: { ...initial.settings, theme: 'light' } });
    render(<AppRoot />);
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    expect(told.calls).toEqual([['light', 'light']]);
    await act(async () => {
      appStore.setState({ settings: { ...initial.settings, theme: 'system' } });
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    systemLight = true;
    await act(async () => {
      listeners.forEach((l) => l());
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    expect(told.calls).toEqual([
      ['light', 'light'],
      ['system', 'dark'],
      ['system', 'light'],
    ]);
  });
});
