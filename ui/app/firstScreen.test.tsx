import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { StrictMode } from 'react';
import { hydrateRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { accountServerKey } from '../project/accounts';
import { appStore } from '../project/appStore';
import { SETTINGS_KEY } from '../project/settings';
import { legacyKey, moveLegacyStorageKeys } from '../shell/legacyStorage';
import { AppRoot } from './AppRoot';
import { firstPaintScript, renderFirstScreen, renderFirstScreens } from './firstScreen';

afterEach(() => {
  cleanup();
  localStorage.clear();
  document.body.innerHTML = '';
});

/** The page as index.html carries it, read to its end with `stored` in storage, after its head's script has run. */
function startPage(stored: Record<string, string>): HTMLElement {
  const { markup, templates, screens } = renderFirstScreens();
  document.body.innerHTML =
    `<div id="root">${markup}</div>` + Object.entries(templates).map(([id, html]) => `<template id="${id}">${html}</template>`).join('');
  for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
  new Function('window', firstPaintScript('/assets/foto.jpg', { faces: [], screens }))(window);
  return document.getElementById('root')!;
}

describe('the first screen index.html carries', () => {
  it('is the sign-in screen, and the page takes it over without a change', async () => {
    appStore.setState({ init: vi.fn(async () => {}) });
    expect(appStore.getState().ready).toBe(true);
    const markup = renderFirstScreen();
    const container = document.createElement('div');
    container.innerHTML = markup;
    document.body.append(container);
    const before = container.innerHTML;
    expect(screen.getByRole('heading', { level: 1, name: 'Iniciar sesión' })).toBeInTheDocument();

    const mismatches: unknown[] = [];
    let root: Root | undefined;
    await act(async () => {
      root = hydrateRoot(
        container,
        <StrictMode>
          <AppRoot />
        </StrictMode>,
        { onRecoverableError: (error) => mismatches.push(error) },
      );
    });
    expect(mismatches).toEqual([]);
    expect(container.innerHTML).toBe(before);
    // The same elements are the page's now: the form answers.
    const email = screen.getByLabelText('Email');
    fireEvent.change(email, { target: { value: 'ana@lab.org' } });
    expect(email).toHaveValue('ana@lab.org');
    fireEvent.click(screen.getByRole('button', { name: 'Crear perfil' }));
    expect(screen.getByRole('heading', { level: 1 })).not.toHaveTextContent('Iniciar sesión');
    act(() => root?.unmount());
    container.remove();
  });

  it.each([
    ['nothing stored', {}, 'Perfiles locales en este equipo · Usar un servidor de cuentas', 'Crear perfil'],
    ['local profiles stored', { [accountServerKey]: '' }, 'Perfiles locales en este equipo · Usar un servidor de cuentas', 'Crear perfil'],
    ['an account server', { [accountServerKey]: 'https://cuentas.lab.example/' }, 'Cuentas en cuentas.lab.example · Cambiar', 'Crear cuenta'],
    ['a server with a port, as typed', { [accountServerKey]: '  https://cuentas.lab.example:8443// ' }, 'Cuentas en cuentas.lab.example:8443 · Cambiar', 'Crear cuenta'],
    ['an address that is no URL', { [accountServerKey]: 'servidor del lab' }, 'Cuentas en servidor del lab · Cambiar', 'Crear cuenta'],
    ["the older generation's server", { [legacyKey(accountServerKey)]: 'https://viejo.lab.example' }, 'Cuentas en viejo.lab.example · Cambiar', 'Crear cuenta'],
    ['a server and the light theme', { [accountServerKey]: 'https://cuentas.lab.example', [SETTINGS_KEY]: JSON.stringify({ theme: 'light' }) }, 'Cuentas en cuentas.lab.example · Cambiar', 'Crear cuenta'],
  ])('over %s, is drawn as the page draws it and taken over without a change', async (_, stored, picker, signUp) => {
    appStore.setState({ init: vi.fn(async () => {}) });
    const root = startPage(stored);
    expect(root.querySelector('.server-picker')).toHaveTextContent(picker);
    const before = root.innerHTML;
    const email = screen.getByLabelText('Email');
    // What the entry script does first: the older generation's keys move.
    moveLegacyStorageKeys(localStorage);
    const mismatches: unknown[] = [];
    let app: Root | undefined;
    await act(async () => {
      app = hydrateRoot(
        root,
        <StrictMode>
          <AppRoot />
        </StrictMode>,
        { onRecoverableError: (error) => mismatches.push(error) },
      );
    });
    expect(mismatches).toEqual([]);
    expect(root.innerHTML).toBe(before);
    expect(screen.getByLabelText('Email')).toBe(email);
    expect(screen.getByRole('button', { name: signUp })).toBeInTheDocument();
    act(() => app?.unmount());
  });
});
