// The sign-in screen in the desktop shell of a build that offers Google
// sign-in: the button, the waiting panel, and how the flow ends.
import { cleanup, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const bridge = vi.hoisted(() => {
  vi.stubEnv('VITE_GOOGLE_CLIENT_ID', 'cliente-de-prueba.apps.example');
  return { invoke: vi.fn() };
});
vi.mock('../shell/bridge', () => ({
  shellPresent: () => true,
  invoke: bridge.invoke,
  listen: vi.fn(),
  dialog: { open: vi.fn(), save: vi.fn() },
}));

import { appStore } from '../project/appStore';
import { resetAccountStateForTests, setAccountServer } from '../project/accounts';
import { SignInScreen } from './SignInScreen';

/** The backend's pending sign-in: the test answers it, or the cancel command ends it. */
let pending: { resolve: (profile: unknown) => void; reject: (text: string) => void } | null;

beforeEach(() => {
  localStorage.clear();
  setAccountServer('');
  resetAccountStateForTests();
  appStore.setState({ user: null, toasts: [], summaries: [] });
  pending = null;
  bridge.invoke.mockReset();
  bridge.invoke.mockImplementation((name: string) => {
    if (name === 'google_oauth_start') return new Promise((resolve, reject) => (pending = { resolve, reject }));
    if (name === 'google_oauth_cancel') {
      pending?.reject('CANCELLED: Inicio de sesión cancelado');
      pending = null;
      return Promise.resolve(null);
    }
    return Promise.reject(`inesperado: ${name}`);
  });
});

afterEach(cleanup);
afterAll(() => vi.unstubAllEnvs());

const googleButton = () => screen.queryByRole('button', { name: 'Continuar con Google' });

describe('SignInScreen with Google sign-in on', () => {
  it('offers Google under the login and signup forms, not while resetting a password', async () => {
    const user = userEvent.setup();
    const { container } = render(<SignInScreen />);
    expect(googleButton()).toBeInTheDocument();
    expect(googleButton()?.querySelector('svg.google-mark')).not.toBeNull();
    expect(container.querySelector('.signin-separator')).toHaveTextContent(/^o$/);
    await user.click(screen.getByRole('button', { name: 'Crear perfil' }));
    expect(googleButton()).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Volver a iniciar sesión' }));
    await user.click(screen.getByRole('button', { name: 'Olvidé mi contraseña' }));
    expect(googleButton()).toBeNull();
    expect(container.querySelector('.signin-separator')).toBeNull();
  });

  it('waits for the browser with the build client, then signs in as a local Google session', async () => {
    const user = userEvent.setup();
    render(<SignInScreen />);
    await user.click(googleButton()!);
    expect(screen.getByRole('heading', { name: 'Continuar con Google' })).toBeInTheDocument();
    expect(screen.getByRole('status')).toHaveTextContent('Esperando confirmación en el navegador…');
    expect(
      screen.getByText('Abrimos Google en tu navegador. Elegí tu cuenta y volvé a esta ventana: la sesión se inicia sola.'),
    ).toBeInTheDocument();
    expect(screen.queryByLabelText('Email')).toBeNull();
    expect(screen.queryByText(/Perfiles locales en este equipo/)).toBeNull();
    expect(screen.queryByText('¿No tenés cuenta?', { exact: false })).toBeNull();
    expect(bridge.invoke).toHaveBeenCalledWith('google_oauth_start', { clientId: 'cliente-de-prueba.apps.example', clientSecret: '' });

    pending!.resolve({ email: 'ana@gmail.com', name: 'Ana Pérez', picture: null, id_token: 'tok' });
    await waitFor(() => expect(appStore.getState().user).toEqual({ email: 'ana@gmail.com', name: 'Ana Pérez', method: 'google' }));
  });

  it('Cancelar returns to the form silently, with the e-mail typed before', async () => {
    const user = userEvent.setup();
    render(<SignInScreen />);
    await user.type(screen.getByLabelText('Email'), 'ana@lab.org');
    await user.click(googleButton()!);
    await user.click(screen.getByRole('button', { name: 'Cancelar' }));
    expect(bridge.invoke).toHaveBeenCalledWith('google_oauth_cancel');
    expect(await screen.findByRole('heading', { name: 'Iniciar sesión' })).toBeInTheDocument();
    expect(screen.getByLabelText('Email')).toHaveValue('ana@lab.org');
    expect(screen.queryByRole('alert')).toBeNull();
    expect(appStore.getState().user).toBeNull();
  });

  it.each([
    ['Google rechazó el inicio de sesión: access_denied', 'Google rechazó el inicio de sesión: access_denied'],
    ['OFFLINE: Could not connect to server', 'Could not connect to server'],
  ])('a failed sign-in (%j) returns to the login form with its message', async (backend, shown) => {
    const user = userEvent.setup();
    render(<SignInScreen />);
    await user.click(screen.getByRole('button', { name: 'Crear perfil' }));
    await user.click(googleButton()!);
    pending!.reject(backend);
    expect(await screen.findByRole('alert')).toHaveTextContent(shown);
    expect(screen.getByRole('heading', { name: 'Iniciar sesión' })).toBeInTheDocument();
    expect(appStore.getState().user).toBeNull();
  });
});
