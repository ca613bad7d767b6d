import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { appStore } from '../project/appStore';
import { accountServerKey, resetAccountStateForTests } from '../project/accounts';
import { SignInScreen } from './SignInScreen';

const SERVER = 'https://cuentas.lab.test';

interface FakeAccount {
  name: string;
  password: string;
}

/** A tiny account server behind the browser-mode transport (fetch). */
function fakeServer() {
  const accounts = new Map<string, FakeAccount>();
  const state = { down: false, requests: [] as string[] };
  const reply = (status: number, body: unknown) => new Response(JSON.stringify(body), { status });
  const auth = (email: string, a: FakeAccount) => ({
    accessToken: 'at',
    refreshToken: `rt-${email}`,
    user: { id: email, email, name: a.name, hasPassword: true },
  });
  const fetchMock = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = new URL(String(input));
    state.requests.push(url.pathname);
    if (state.down) throw new TypeError('Failed to fetch');
    const body = init?.body ? JSON.parse(String(init.body)) : {};
    switch (url.pathname) {
      case '/health':
        return reply(200, { ok: true });
      case '/v1/auth/register': {
        if (accounts.has(body.email)) return reply(409, { error: { code: 'EMAIL_TAKEN', message: 'Ya hay una cuenta con ese email' } });
        const a = { name: body.name, password: body.password };
        accounts.set(body.email, a);
        return reply(200, auth(body.email, a));
      }
      case '/v1/auth/login': {
        const a = accounts.get(body.email);
        if (!a || a.password !== body.password) return reply(401, { error: { code: 'BAD_LOGIN', message: 'Email o contraseña incorrectos' } });
        return reply(200, auth(body.email, a));
      }
      case '/v1/auth/password/forgot':
        return reply(200, { message: 'Revisá tu correo: te mandamos el enlace.' });
      default:
        return reply(404, {});
    }
  });
  vi.stubGlobal('fetch', fetchMock);
  return { accounts, state };
}

const email = () => screen.getByLabelText('Email');
const password = () => screen.getByLabelText(/^Contraseña/);
const submitButton = (name: string) => screen.getByRole('button', { name });

beforeEach(() => {
  localStorage.clear();
  resetAccountStateForTests();
  appStore.setState({ user: null, toasts: [], summaries: [] });
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe('SignInScreen with local profiles', () => {
  it('shows the picture panel and the local texts, focused on the e-mail', () => {
    const { container } = render(<SignInScreen />);
    expect(container.querySelector('.signin-hero')).toHaveAttribute('aria-hidden', 'true');
    expect(container.querySelector('.signin-hero img')?.getAttribute('src')).toMatch(/signin-neurons/);
    expect(container.querySelector('.signin-hero-headline')).toHaveTextContent('Marcá unos ejemplos. La IA cuenta el resto del lote.');
    expect(screen.getByRole('heading', { name: 'Iniciar sesión' })).toBeInTheDocument();
    expect(email()).toHaveFocus();
    expect(screen.getByText(/Perfiles locales en este equipo/)).toBeInTheDocument();
    expect(screen.queryByLabelText('Repetir contraseña')).toBeNull();
    // Outside the desktop shell, and in a build without a Google client, there is no Google sign-in.
    expect(screen.queryByRole('button', { name: 'Continuar con Google' })).toBeNull();
    expect(container.querySelector('.signin-separator')).toBeNull();
  });

  it('takes the keyboard from the e-mail to the password and to «Ingresar» before the reset link', async () => {
    const user = userEvent.setup();
    render(<SignInScreen />);
    expect(email()).toHaveFocus();
    const order: string[] = [];
    for (let i = 0; i < 4; i++) {
      await user.tab();
      const el = document.activeElement as HTMLElement;
      order.push(el.getAttribute('aria-label') ?? (el.id ? `#${el.id}` : el.textContent ?? ''));
    }
    expect(order).toEqual(['#signin-password', 'Ingresar', 'Olvidé mi contraseña', 'Crear perfil']);
    await user.tab({ shift: true });
    await user.tab({ shift: true });
    await user.tab({ shift: true });
    await user.tab({ shift: true });
    expect(email()).toHaveFocus();
  });

  it('refuses a bad e-mail and different passwords before anything is stored', async () => {
    const user = userEvent.setup();
    render(<SignInScreen />);
    await user.type(email(), 'ana.lab.org');
    await user.type(password(), 'secreto123{Enter}');
    expect(screen.getByRole('alert')).toHaveTextContent('Ingresá un email válido');

    await user.click(screen.getByRole('button', { name: 'Crear perfil' }));
    expect(screen.getByRole('heading', { name: 'Crear perfil local' })).toBeInTheDocument();
    expect(screen.getByText('El perfil se guarda solo en este equipo. Sirve para separar usuarios, no protege los datos.')).toBeInTheDocument();
    // switching keeps the e-mail, clears the password and the error
    expect(email()).toHaveValue('ana.lab.org');
    expect(password()).toHaveValue('');
    expect(screen.queryByRole('alert')).toBeNull();

    await user.clear(email());
    await user.type(email(), 'ana@lab.org');
    await user.type(password(), 'secreto123');
    await user.type(screen.getByLabelText('Repetir contraseña'), 'secreto124');
    await user.click(submitButton('Crear perfil'));
    expect(screen.getByRole('alert')).toHaveTextContent('Las contraseñas no coinciden');
    expect(localStorage.getItem('pelmo.accounts')).toBeNull();
  });

  it('creates a profile, signs in with it, and refuses a wrong password', async () => {
    const user = userEvent.setup();
    const { unmount } = render(<SignInScreen />);
    await user.click(screen.getByRole('button', { name: 'Crear perfil' }));
    await user.type(screen.getByLabelText('Nombre'), 'Ana Gómez');
    await user.type(email(), ' Ana@Lab.org ');
    await user.type(password(), 'secreto123');
    await user.type(screen.getByLabelText('Repetir contraseña'), 'secreto123{Enter}');
    await waitFor(() => expect(appStore.getState().user?.email).toBe('ana@lab.org'));
    expect(appStore.getState().user?.name).toBe('Ana Gómez');
    unmount();

    act(() => appStore.setState({ user: null }));
    render(<SignInScreen />);
    await user.type(email(), 'ana@lab.org');
    await user.type(password(), 'otraclave1');
    await user.click(submitButton('Ingresar'));
    expect(await screen.findByRole('alert')).toHaveTextContent('Email o contraseña incorrectos');
    expect(appStore.getState().user).toBeNull();
    await user.clear(password());
    await user.type(password(), 'secreto123{Enter}');
    await waitFor(() => expect(appStore.getState().user?.name).toBe('Ana Gómez'));
  });

  it('sets a new local password after refusing a short one', async () => {
    const user = userEvent.setup();
    render(<SignInScreen />);
    await user.click(screen.getByRole('button', { name: 'Crear perfil' }));
    await user.type(email(), 'bea@lab.org');
    await user.type(password(), 'primera123');
    await user.type(screen.getByLabelText('Repetir contraseña'), 'primera123{Enter}');
    await waitFor(() => expect(appStore.getState().user).not.toBeNull());
    act(() => appStore.setState({ user: null }));

    await user.click(screen.getByRole('button', { name: 'Volver a iniciar sesión' }));
    await user.click(screen.getByRole('button', { name: 'Olvidé mi contraseña' }));
    expect(screen.getByRole('heading', { name: 'Restablecer contraseña' })).toBeInTheDocument();
    await user.type(screen.getByLabelText('Contraseña nueva'), 'corta12');
    await user.type(screen.getByLabelText('Repetir contraseña'), 'corta12');
    await user.click(submitButton('Guardar contraseña'));
    expect(await screen.findByRole('alert')).toHaveTextContent('La contraseña debe tener al menos 8 caracteres');

    await user.clear(screen.getByLabelText('Contraseña nueva'));
    await user.clear(screen.getByLabelText('Repetir contraseña'));
    await user.type(screen.getByLabelText('Contraseña nueva'), 'segunda123');
    await user.type(screen.getByLabelText('Repetir contraseña'), 'segunda123{Enter}');
    expect(await screen.findByRole('status')).toHaveTextContent('Listo: ya podés ingresar con la contraseña nueva.');
    expect(screen.getByRole('heading', { name: 'Iniciar sesión' })).toBeInTheDocument();
    expect(password()).toHaveValue('');
    await user.type(password(), 'segunda123{Enter}');
    await waitFor(() => expect(appStore.getState().user?.email).toBe('bea@lab.org'));
  });
});

describe('SignInScreen with an account server', () => {
  it('refuses a plain http address and keeps local profiles', async () => {
    const { state } = fakeServer();
    const user = userEvent.setup();
    render(<SignInScreen />);
    await user.click(screen.getByRole('button', { name: 'Usar un servidor de cuentas' }));
    const address = screen.getByLabelText('Dirección del servidor de cuentas');
    expect(address).toHaveFocus();
    expect(address).toHaveValue('https://');
    await user.clear(address);
    await user.type(address, 'http://cuentas.lab.test{Enter}');
    expect(await screen.findByText('La dirección tiene que empezar con https://')).toBeInTheDocument();
    expect(state.requests).toEqual([]);
    expect(localStorage.getItem(accountServerKey)).toBeNull();
    expect(screen.getByText(/Perfiles locales en este equipo/)).toBeInTheDocument();
  });

  it('connects, signs up, resets by e-mail, and signs in offline from the cache', async () => {
    const { state } = fakeServer();
    const user = userEvent.setup();
    render(<SignInScreen />);
    await user.click(screen.getByRole('button', { name: 'Crear perfil' }));
    await user.type(email(), 'carla@lab.org');
    await user.click(screen.getByRole('button', { name: 'Usar un servidor de cuentas' }));
    const address = screen.getByLabelText('Dirección del servidor de cuentas');
    await user.clear(address);
    await user.type(address, `${SERVER}/`);
    await user.click(screen.getByRole('button', { name: 'Conectar' }));
    await waitFor(() => expect(screen.getByText('cuentas.lab.test')).toBeInTheDocument());
    expect(localStorage.getItem(accountServerKey)).toBe(SERVER);
    // The texts follow the server at once; mode and e-mail stay.
    expect(screen.getByRole('heading', { name: 'Crear cuenta' })).toBeInTheDocument();
    expect(email()).toHaveValue('carla@lab.org');

    await user.type(screen.getByLabelText('Nombre'), 'Carla Ruiz');
    await user.type(password(), 'clave-larga');
    await user.type(screen.getByLabelText('Repetir contraseña'), 'clave-larga');
    await user.click(submitButton('Crear cuenta'));
    await waitFor(() => expect(appStore.getState().user?.server).toBe(SERVER));
    expect(state.requests).toContain('/v1/auth/register');

    act(() => appStore.setState({ user: null }));
    await user.click(screen.getByRole('button', { name: 'Volver a iniciar sesión' }));
    await user.click(screen.getByRole('button', { name: 'Olvidé mi contraseña' }));
    expect(screen.queryByLabelText(/Contraseña/)).toBeNull();
    await user.click(submitButton('Enviar enlace'));
    expect(await screen.findByRole('status')).toHaveTextContent('Revisá tu correo: te mandamos el enlace.');
    expect(screen.getByRole('heading', { name: 'Iniciar sesión' })).toBeInTheDocument();

    state.down = true;
    await user.type(password(), 'clave-larga{Enter}');
    await waitFor(() => expect(appStore.getState().user?.offline).toBe(true));
    expect(appStore.getState().toasts.map((t) => [t.kind, t.text])).toContainEqual([
      'info',
      'Sin conexión: entraste con la cuenta guardada en este equipo.',
    ]);
  });

  it('explains that the first sign-in on this computer needs the server', async () => {
    const { state } = fakeServer();
    localStorage.setItem(accountServerKey, SERVER);
    state.down = true;
    const user = userEvent.setup();
    render(<SignInScreen />);
    expect(screen.getByText('cuentas.lab.test')).toBeInTheDocument();
    await user.type(email(), 'dani@lab.org');
    await user.type(password(), 'clave-larga{Enter}');
    expect(await screen.findByRole('alert')).toHaveTextContent(
      `No hay conexión con el servidor de cuentas (${SERVER}). La primera vez en este equipo hace falta internet para entrar.`,
    );
    // Back to local profiles: the texts change at once.
    await user.click(screen.getByRole('button', { name: 'Cambiar' }));
    await user.click(screen.getByRole('button', { name: 'Usar perfiles locales en este equipo' }));
    expect(localStorage.getItem(accountServerKey)).toBe('');
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByRole('button', { name: 'Crear perfil' })).toBeInTheDocument();
  });
});
