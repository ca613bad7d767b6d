import { beforeEach, describe, expect, it, vi } from 'vitest';

const bridge = vi.hoisted(() => ({ invoke: vi.fn() }));
vi.mock('../shell/bridge', () => ({
  shellPresent: () => true,
  invoke: bridge.invoke,
  listen: vi.fn(),
  dialog: { open: vi.fn(), save: vi.fn() },
}));

import {
  authedRequest,
  changePassword,
  checkAccountServer,
  checkSession,
  currentAccountServer,
  googleSignIn,
  logIn,
  readSession,
  resetAccountStateForTests,
  resetLocalPassword,
  setAccountServer,
  signOut,
  signUp,
} from './accounts';
import { GOOGLE_NOT_CONFIGURED_TEXT, cancelGoogleSignIn } from '../shell/services';
import { avatarInitials, isValidEmail } from './identity';
import { AccountError } from './accountTypes';

const SERVER = 'https://cuentas.example';

type Reply = { status: number; body: string } | Promise<{ status: number; body: string }>;
let routes: Record<string, (body: Record<string, unknown>, bearer: string | null) => Reply>;
let requests: { path: string; body: Record<string, unknown>; bearer: string | null }[];
let storedToken: string | null;
let tokenCommands: { get?: () => Promise<string | null>; del?: () => Promise<null> };
/** The backend's Google sign-in: what the next start answers, and the cancel signal. */
let google: { start: (args: Record<string, unknown>) => Promise<unknown>; cancel: () => void };

const json = (status: number, body: unknown) => ({ status, body: JSON.stringify(body) });
const user = { id: 7, email: 'ana@lab.org', name: 'Ana', hasPassword: true };
const auth = (n: number) => json(200, { accessToken: `access-${n}`, refreshToken: `refresh-${n}`, user });

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((res) => (resolve = res));
  return { promise, resolve };
}

beforeEach(() => {
  localStorage.clear();
  resetAccountStateForTests();
  routes = {};
  requests = [];
  storedToken = null;
  tokenCommands = {};
  google = { start: async () => { throw 'inesperado: google_oauth_start'; }, cancel: () => undefined };
  bridge.invoke.mockReset();
  bridge.invoke.mockImplementation(async (name: string, args: Record<string, unknown> = {}) => {
    switch (name) {
      case 'account_token_get':
        return tokenCommands.get ? tokenCommands.get() : storedToken;
      case 'account_token_set':
        storedToken = args.token as string;
        return null;
      case 'account_token_delete':
        if (tokenCommands.del) await tokenCommands.del();
        storedToken = null;
        return null;
      case 'account_request': {
        const body = args.body === null ? {} : (JSON.parse(args.body as string) as Record<string, unknown>);
        requests.push({ path: args.path as string, body, bearer: args.bearer as string | null });
        const route = routes[args.path as string];
        if (!route) throw 'OFFLINE: No se pudo conectar con el servidor de cuentas (sin red)';
        return route(body, args.bearer as string | null);
      }
      case 'google_oauth_start':
        return google.start(args);
      case 'google_oauth_cancel':
        google.cancel();
        return null;
      default:
        throw `inesperado: ${name}`;
    }
  });
});

describe('local profiles', () => {
  it('signs up under the normalised e-mail and logs in with any capitalisation', async () => {
    setAccountServer('');
    const session = await signUp('  ', '  Ana.Perez@Lab.ORG ', 'contraseña1');
    expect(session).toEqual({ email: 'ana.perez@lab.org', name: 'ana.perez', method: 'password' });
    const profiles = JSON.parse(localStorage.getItem('pelmo.accounts')!);
    expect(Object.keys(profiles)).toEqual(['ana.perez@lab.org']);
    expect(profiles['ana.perez@lab.org'].salt).toHaveLength(24);
    expect(profiles['ana.perez@lab.org'].hash).toHaveLength(44);
    signOut();
    expect(readSession()).toBeNull();
    await expect(logIn('ANA.PEREZ@lab.org', 'contraseña1')).resolves.toMatchObject({ email: 'ana.perez@lab.org' });
    await expect(logIn('ana.perez@lab.org', 'contraseña2')).rejects.toThrow('Email o contraseña incorrectos');
    await expect(logIn('nadie@lab.org', 'contraseña1')).rejects.toThrow('Email o contraseña incorrectos');
    await expect(signUp('Otra', 'ana.perez@lab.org', 'contraseña1')).rejects.toThrow('Ya existe un perfil con ese email en este equipo');
  });

  it.each([
    ['not an e-mail', 'ana', 'contraseña1', 'Ingresá un email válido'],
    ['a short password', 'a@b.co', '1234567', 'La contraseña debe tener al menos 8 caracteres'],
  ])('refuses sign-up with %s', async (_name, email, password, message) => {
    setAccountServer('');
    await expect(signUp('A', email, password)).rejects.toThrow(message);
  });

  it('gives two profiles with the same password different salts and hashes; resets and changes passwords', async () => {
    setAccountServer('');
    await signUp('A', 'a@lab.org', 'misma-clave');
    await signUp('B', 'b@lab.org', 'misma-clave');
    const profiles = JSON.parse(localStorage.getItem('pelmo.accounts')!);
    expect(profiles['a@lab.org'].salt).not.toBe(profiles['b@lab.org'].salt);
    expect(profiles['a@lab.org'].hash).not.toBe(profiles['b@lab.org'].hash);
    await resetLocalPassword('A@lab.org', 'nueva-clave');
    await expect(logIn('a@lab.org', 'nueva-clave')).resolves.toMatchObject({ name: 'A' });
    await expect(changePassword('equivocada', 'otra-clave')).rejects.toThrow('La contraseña actual no es correcta');
    await changePassword('nueva-clave', 'otra-clave');
    await expect(logIn('a@lab.org', 'otra-clave')).resolves.toMatchObject({ name: 'A' });
    await expect(resetLocalPassword('z@lab.org', 'nueva-clave')).rejects.toThrow('No hay un perfil con ese email en este equipo');
  });
});

describe('account server', () => {
  it('logs in, caches the login, and signs in offline with the same password only', async () => {
    setAccountServer(`${SERVER}/`);
    expect(currentAccountServer()).toBe(SERVER);
    routes['/v1/auth/login'] = () => auth(1);
    const session = await logIn(' Ana@Lab.org ', 'clave-buena');
    expect(session).toEqual({ email: 'ana@lab.org', name: 'Ana', method: 'password', server: SERVER, accountId: 7, hasPassword: true });
    expect(requests[0].body).toEqual({ email: 'ana@lab.org', password: 'clave-buena' });
    expect(storedToken).toBe('refresh-1');

    delete routes['/v1/auth/login'];
    await expect(logIn('ana@lab.org', 'clave-buena')).resolves.toMatchObject({ offline: true, server: SERVER });
    await expect(logIn('ana@lab.org', 'clave-mala')).rejects.toThrow('Email o contraseña incorrectos');
    setAccountServer('https://otro.example');
    await expect(logIn('ana@lab.org', 'clave-buena')).rejects.toThrow(
      'No hay conexión con el servidor de cuentas (https://otro.example). La primera vez en este equipo hace falta internet para entrar.',
    );
  });

  it('forgets the cached login when the server answers 401', async () => {
    setAccountServer(SERVER);
    routes['/v1/auth/login'] = () => auth(1);
    await logIn('ana@lab.org', 'clave');
    routes['/v1/auth/login'] = () => json(401, { error: { message: 'Credenciales inválidas', code: 'BAD_CREDENTIALS' } });
    await expect(logIn('ana@lab.org', 'clave')).rejects.toMatchObject({ message: 'Credenciales inválidas', code: 'BAD_CREDENTIALS', status: 401 });
    delete routes['/v1/auth/login'];
    await expect(logIn('ana@lab.org', 'clave')).rejects.toMatchObject({ code: 'OFFLINE' });
  });

  it('shares one refresh between requests that meet 401 together', async () => {
    setAccountServer(SERVER);
    routes['/v1/auth/login'] = () => auth(1);
    await logIn('ana@lab.org', 'clave');
    const refresh = deferred<{ status: number; body: string }>();
    routes['/v1/auth/refresh'] = () => refresh.promise;
    routes['/v1/me/data'] = (_body, bearer) => (bearer === 'access-2' ? json(200, { ok: bearer }) : json(401, {}));
    const a = authedRequest('GET', '/v1/me/data');
    const b = authedRequest('GET', '/v1/me/data');
    await vi.waitFor(() => expect(requests.filter((r) => r.path === '/v1/auth/refresh')).toHaveLength(1));
    refresh.resolve(auth(2));
    await expect(Promise.all([a, b])).resolves.toEqual([{ ok: 'access-2' }, { ok: 'access-2' }]);
    expect(requests.filter((r) => r.path === '/v1/auth/refresh')).toHaveLength(1);
    expect(requests.find((r) => r.path === '/v1/auth/refresh')!.body).toEqual({ refreshToken: 'refresh-1' });
    expect(storedToken).toBe('refresh-2');
  });

  it('a refresh that lands after sign-out stores nothing and ends the new token', async () => {
    setAccountServer(SERVER);
    routes['/v1/auth/login'] = () => auth(1);
    await logIn('ana@lab.org', 'clave');
    resetAccountStateForTests();
    const refresh = deferred<{ status: number; body: string }>();
    routes['/v1/auth/refresh'] = () => refresh.promise;
    routes['/v1/auth/logout'] = () => json(200, {});
    const checking = checkSession();
    await vi.waitFor(() => expect(requests.some((r) => r.path === '/v1/auth/refresh')).toBe(true));
    signOut();
    expect(readSession()).toBeNull();
    refresh.resolve(auth(2));
    await expect(checking).resolves.toBe('expired');
    await vi.waitFor(() => expect(requests.filter((r) => r.path === '/v1/auth/logout')).toHaveLength(2));
    expect(storedToken).toBeNull();
    expect(readSession()).toBeNull();
    const ended = requests.filter((r) => r.path === '/v1/auth/logout').map((r) => r.body.refreshToken);
    expect(ended).toContain('refresh-2');
    // The sign-out keeps the offline login: it still opens while the server is away.
    delete routes['/v1/auth/login'];
    await expect(logIn('ana@lab.org', 'clave')).resolves.toMatchObject({ offline: true, server: SERVER });
  });

  it('a refresh refused at start-up forgets the cached offline login', async () => {
    setAccountServer(SERVER);
    routes['/v1/auth/login'] = () => auth(1);
    await logIn('ana@lab.org', 'clave');
    resetAccountStateForTests();
    routes['/v1/auth/refresh'] = () => json(401, { error: { message: 'Sesión revocada', code: 'REVOKED' } });
    await expect(checkSession()).resolves.toBe('expired');
    delete routes['/v1/auth/login'];
    await expect(logIn('ana@lab.org', 'clave')).rejects.toMatchObject({ code: 'OFFLINE' });
  });

  it('a sign-in right after sign-out keeps its new token', async () => {
    setAccountServer(SERVER);
    routes['/v1/auth/login'] = () => auth(1);
    routes['/v1/auth/logout'] = () => json(200, {});
    await logIn('ana@lab.org', 'clave');
    const deletion = deferred<null>();
    tokenCommands.del = () => deletion.promise;
    signOut();
    routes['/v1/auth/login'] = () => auth(3);
    const login = logIn('ana@lab.org', 'clave');
    await vi.waitFor(() => expect(requests.filter((r) => r.path === '/v1/auth/login')).toHaveLength(2));
    deletion.resolve(null);
    await login;
    expect(storedToken).toBe('refresh-3');
    expect(readSession()).toMatchObject({ email: 'ana@lab.org' });
  });

  it('sign-out removes the session at once, deletes the token and tells the server', async () => {
    setAccountServer(SERVER);
    routes['/v1/auth/login'] = () => auth(1);
    routes['/v1/auth/logout'] = () => json(200, {});
    await logIn('ana@lab.org', 'clave');
    signOut();
    expect(readSession()).toBeNull();
    await vi.waitFor(() => expect(requests.at(-1)).toMatchObject({ path: '/v1/auth/logout', body: { refreshToken: 'refresh-1' } }));
    expect(storedToken).toBeNull();
  });

  it.each([
    ['no session', null, {}, 'local'],
    ['an offline session whose server is back', { offline: true }, { '/health': () => json(200, { ok: true }) }, 'expired'],
    ['an offline session still unreachable', { offline: true }, {}, 'offline'],
    ['a refused refresh', {}, { '/v1/auth/refresh': () => json(401, { error: { message: 'x', code: 'REVOKED' } }) }, 'expired'],
    ['an unreachable server', {}, {}, 'offline'],
    ['a working refresh', {}, { '/v1/auth/refresh': () => auth(5) }, 'ok'],
  ])('checkSession with %s', async (_name, extra, extraRoutes, expected) => {
    storedToken = 'refresh-0';
    if (extra) localStorage.setItem('pelmo.session', JSON.stringify({ email: 'a@b.co', name: 'A', method: 'password', server: SERVER, ...extra }));
    routes = { ...extraRoutes } as typeof routes;
    await expect(checkSession()).resolves.toBe(expected);
  });

  it.each([
    ['http://example.com', 'La dirección tiene que empezar con https://'],
    ['http://[::1]:8080', 'La dirección tiene que empezar con https://'],
    ['http://localhostile.com', 'La dirección tiene que empezar con https://'],
  ])('checkAccountServer refuses %s', async (address, message) => {
    await expect(checkAccountServer(address)).rejects.toThrow(message);
    expect(requests).toEqual([]);
  });

  it.each([
    [json(200, { ok: true }), null],
    [json(200, { ok: false }), 'Esa dirección no responde como servidor de cuentas de Quorvel'],
    [json(204, { ok: true }), 'Esa dirección no responde como servidor de cuentas de Quorvel'],
    [{ status: 200, body: '<html>' }, 'Esa dirección no responde como servidor de cuentas de Quorvel'],
  ])('checkAccountServer probes /health: %j', async (reply, message) => {
    routes['/health'] = () => reply;
    const outcome = checkAccountServer('http://127.0.0.1:8787/');
    if (message) await expect(outcome).rejects.toThrow(message);
    else await expect(outcome).resolves.toBeUndefined();
  });

  it('changes a server password without an empty current password', async () => {
    setAccountServer(SERVER);
    routes['/v1/auth/login'] = () => auth(1);
    await logIn('ana@lab.org', 'clave-vieja');
    routes['/v1/me/password'] = () => auth(4);
    await changePassword('', 'clave-nueva');
    expect(requests.at(-1)).toMatchObject({ path: '/v1/me/password', body: { newPassword: 'clave-nueva' }, bearer: 'access-1' });
    expect(requests.at(-1)!.body).not.toHaveProperty('currentPassword');
    expect(storedToken).toBe('refresh-4');
    expect(readSession()).not.toHaveProperty('offline');
  });

  it('reports a bare status for error replies without an error object', async () => {
    setAccountServer(SERVER);
    routes['/v1/auth/login'] = () => ({ status: 502, body: 'Bad gateway' });
    const failure = await logIn('a@b.co', 'x').catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(AccountError);
    expect(failure).toMatchObject({ message: 'El servidor de cuentas respondió 502', code: 'HTTP', status: 502 });
  });
});

describe('Google sign-in', () => {
  const profile = { email: 'ana.perez@gmail.com', name: 'Ana Pérez', picture: 'https://lh3.example/ana.png', id_token: 'id-token-1' };

  it('without a server opens a local session from the profile, which has no local password', async () => {
    setAccountServer('');
    const starts: Record<string, unknown>[] = [];
    google.start = async (args) => {
      starts.push(args);
      return { ...profile, name: '', picture: null };
    };
    const signed = await googleSignIn();
    expect(signed).toEqual({ email: 'ana.perez@gmail.com', name: 'ana.perez@gmail.com', method: 'google' });
    expect(readSession()).toEqual(signed);
    expect(starts).toEqual([{ clientId: expect.any(String), clientSecret: expect.any(String) }]);
    expect(requests).toEqual([]);
    await expect(changePassword('', 'nueva-clave-1')).rejects.toThrow('Este perfil entra con Google y no tiene contraseña local');

    google.start = async () => profile;
    expect(await googleSignIn()).toEqual({ email: profile.email, name: 'Ana Pérez', picture: profile.picture, method: 'google' });
  });

  it('with a server hands the ID token to it and keeps its session, with no offline login', async () => {
    setAccountServer(SERVER);
    google.start = async () => profile;
    routes['/v1/auth/google'] = () =>
      json(200, { accessToken: 'access-g', refreshToken: 'refresh-g', user: { id: 9, email: profile.email, name: 'Ana P.', picture: '', hasPassword: false } });
    const signed = await googleSignIn();
    expect(requests).toEqual([{ path: '/v1/auth/google', body: { idToken: 'id-token-1' }, bearer: null }]);
    expect(signed).toEqual({ email: profile.email, name: 'Ana P.', method: 'google', server: SERVER, accountId: 9, hasPassword: false });
    expect(readSession()).toEqual(signed);
    expect(storedToken).toBe('refresh-g');
    expect(localStorage.getItem('pelmo.offlineLogins')).toBeNull();
    // The access token came with the reply: an authorised request needs no refresh.
    routes['/v1/me'] = (_body, bearer) => json(200, { bearer });
    expect(await authedRequest('GET', '/v1/me')).toEqual({ bearer: 'access-g' });
  });

  it('with a server refuses a profile without an ID token and sends nothing', async () => {
    setAccountServer(SERVER);
    google.start = async () => ({ ...profile, id_token: null });
    await expect(googleSignIn()).rejects.toThrow('Google no devolvió un ID token para validar en el servidor');
    expect(requests).toEqual([]);
    expect(readSession()).toBeNull();
    expect(storedToken).toBeNull();
  });

  it("passes the server's refusal on and leaves nobody signed in", async () => {
    setAccountServer(SERVER);
    google.start = async () => profile;
    routes['/v1/auth/google'] = () => json(401, { error: { code: 'GOOGLE_TOKEN_INVALID', message: 'El token de Google no es válido' } });
    await expect(googleSignIn()).rejects.toMatchObject({ message: 'El token de Google no es válido', code: 'GOOGLE_TOKEN_INVALID', status: 401 });
    expect(readSession()).toBeNull();
  });

  it('a cancelled sign-in fails with CANCELLED and stores nothing', async () => {
    setAccountServer('');
    google.start = () =>
      new Promise((_resolve, reject) => {
        google.cancel = () => reject('CANCELLED: Inicio de sesión cancelado');
      });
    const pending = googleSignIn().catch((e: unknown) => e);
    await vi.waitFor(() => expect(bridge.invoke).toHaveBeenCalledWith('google_oauth_start', expect.anything()));
    await cancelGoogleSignIn();
    const failure = await pending;
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe('CANCELLED');
    expect(readSession()).toBeNull();
  });

  it.each([
    ['NOT_CONFIGURED: Falta configurar el cliente OAuth de Google', GOOGLE_NOT_CONFIGURED_TEXT],
    ['OFFLINE: Could not resolve host: oauth2.googleapis.com', 'Could not resolve host: oauth2.googleapis.com'],
    ['Google rechazó el inicio de sesión: access_denied', 'Google rechazó el inicio de sesión: access_denied'],
    ['Se agotó el tiempo de espera', 'Se agotó el tiempo de espera'],
  ])('words the backend failure %j for the screen', async (backend, shown) => {
    setAccountServer('');
    google.start = async () => {
      throw backend;
    };
    await expect(googleSignIn()).rejects.toThrow(shown);
  });

  it('names the build setting when the client is not configured', () => {
    expect(GOOGLE_NOT_CONFIGURED_TEXT).toContain('VITE_GOOGLE_CLIENT_ID');
  });
});

describe('identity helpers', () => {
  it.each([
    ['a@b.co', true],
    [' a@b.co ', true],
    ['a@.bc', false],
    ['a@bc.', false],
    ['a@b', false],
    ['a b@c.de', false],
    ['a@@c.de', false],
  ])('isValidEmail(%j) → %s', (text, valid) => {
    expect(isValidEmail(text)).toBe(valid);
  });

  it.each([
    [null, '?'],
    [{ name: '', email: '' }, '?'],
    [{ name: 'Ana María Pérez', email: 'x@y.z' }, 'AM'],
    [{ name: '', email: 'juan.perez@lab.org' }, 'JP'],
  ])('avatarInitials(%j) → %s', (u, initials) => {
    expect(avatarInitials(u)).toBe(initials);
  });
});
