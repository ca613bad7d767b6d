// Sign-in and sessions: local profiles kept in browser storage, the optional
// account server (reached through accountService), the offline login cache
// and the single-flight token refresh.

import { AccountTransportError, accountService, startGoogleSignIn } from '../shell/services';
import {
  minPasswordLength,
  hasAllowedScheme,
  isValidEmail,
  normalizeEmail,
  normalizeServerUrl,
  offlineLoginKey,
} from './identity';
import { hashPassword, newSalt, passwordMatches } from './passwords';
import { AccountError, type AccountUser, type AuthReply, type LocalProfile, type OfflineLogin, type SessionUser } from './accountTypes';

export const accountsKey = 'pelmo.accounts';
export const sessionKey = 'pelmo.session';
export const offlineLoginsKey = 'pelmo.offlineLogins';
export const accountServerKey = 'pelmo.accountServer';

/** Build setting: the default account server; empty means local profiles. */
export const defaultAccountServer: string = import.meta.env.VITE_ACCOUNT_SERVER ?? '';

const WRONG_CREDENTIALS = 'Email o contraseña incorrectos';
const NO_STORED_SESSION = 'No hay una sesión guardada. Iniciá sesión de nuevo.';
const SHORT_PASSWORD = 'La contraseña debe tener al menos 8 caracteres';

// Page state, lost on reload.
let currentAccessToken: { server: string; token: string } | null = null;
let refreshInFlight: Promise<string> | null = null;
let logoutInFlight: Promise<void> | null = null;
/** Raised by every sign-out: a refresh that started before must not store its token. */
let sessionEpoch = 0;

function storage(): Storage {
  return globalThis.localStorage;
}

function readJsonObject<T>(key: string): Record<string, T> {
  try {
    const value: unknown = JSON.parse(storage().getItem(key) ?? '{}');
    return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, T>) : {};
  } catch {
    return {};
  }
}

function readProfiles(): Record<string, LocalProfile> {
  return readJsonObject<LocalProfile>(accountsKey);
}

function writeProfiles(profiles: Record<string, LocalProfile>): void {
  storage().setItem(accountsKey, JSON.stringify(profiles));
}

export function readSession(): SessionUser | null {
  try {
    const value: unknown = JSON.parse(storage().getItem(sessionKey) ?? 'null');
    if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
    const user = value as SessionUser;
    return typeof user.email === 'string' ? user : null;
  } catch {
    return null;
  }
}

export function writeSession(user: SessionUser): SessionUser {
  storage().setItem(sessionKey, JSON.stringify(user));
  return user;
}

export function currentAccountServer(): string {
  let stored: string | null = null;
  try {
    stored = storage().getItem(accountServerKey);
  } catch {
    stored = null;
  }
  return normalizeServerUrl(stored ?? defaultAccountServer);
}

export function setAccountServer(address: string | null): void {
  if (address === null) storage().removeItem(accountServerKey);
  else storage().setItem(accountServerKey, normalizeServerUrl(address));
}

/** Probes an address before it is stored as account server. */
export async function checkAccountServer(address: string): Promise<void> {
  const base = normalizeServerUrl(address);
  if (!hasAllowedScheme(base)) throw new Error('La dirección tiene que empezar con https://');
  const reply = await accountService.request(base, 'GET', '/health');
  let ok = false;
  try {
    ok = reply.status === 200 && (JSON.parse(reply.body) as { ok?: unknown })?.ok === true;
  } catch {
    ok = false;
  }
  if (!ok) throw new Error('Esa dirección no responde como servidor de cuentas de Quorvel');
}

/** One request to the account server; non-2xx replies become AccountErrors. */
export async function callAccountServer<T = Record<string, unknown>>(
  base: string,
  method: string,
  path: string,
  body?: unknown,
  token?: string | null,
): Promise<T> {
  let reply;
  try {
    reply = await accountService.request(base, method, path, body, token);
  } catch (err) {
    if (err instanceof AccountTransportError && err.offline) {
      throw new AccountError(`No hay conexión con el servidor de cuentas (${base}).`, 'OFFLINE');
    }
    throw new AccountError(err instanceof Error ? err.message : String(err), 'CLIENT');
  }
  let parsed: Record<string, unknown> = {};
  try {
    const value: unknown = JSON.parse(reply.body === '' ? '{}' : reply.body);
    if (typeof value === 'object' && value !== null) parsed = value as Record<string, unknown>;
  } catch {
    parsed = {};
  }
  if (reply.status >= 200 && reply.status <= 299) return parsed as T;
  const error = parsed.error as { message?: unknown; code?: unknown } | undefined;
  if (typeof error === 'object' && error !== null) {
    throw new AccountError(String(error.message ?? ''), String(error.code ?? 'HTTP'), reply.status);
  }
  throw new AccountError(`El servidor de cuentas respondió ${reply.status}`, 'HTTP', reply.status);
}

export function toSessionUser(server: string, account: AccountUser, method: SessionUser['method']): SessionUser {
  const user: SessionUser = { email: account.email, name: account.name, method, server, accountId: account.id, hasPassword: account.hasPassword };
  if (account.picture) user.picture = account.picture;
  return user;
}

export async function completeServerLogin(server: string, reply: AuthReply, method: SessionUser['method']): Promise<SessionUser> {
  if (logoutInFlight) await logoutInFlight;
  await accountService.setToken(reply.refreshToken);
  currentAccessToken = { server, token: reply.accessToken };
  return writeSession(toSessionUser(server, reply.user, method));
}

/** Obtains a fresh access token; concurrent callers share one refresh. */
export function refreshAccessToken(server: string): Promise<string> {
  if (refreshInFlight) return refreshInFlight;
  const epoch = sessionEpoch;
  const run = (async () => {
    const refreshToken = await accountService.getToken();
    if (!refreshToken) throw new AccountError(NO_STORED_SESSION, 'SESSION_INVALID', 401);
    const reply = await callAccountServer<AuthReply>(server, 'POST', '/v1/auth/refresh', { refreshToken });
    if (epoch !== sessionEpoch) {
      // Signed out while the refresh was on its way: the new token belongs to
      // no session. End it on the server instead of storing it.
      if (reply.refreshToken) {
        callAccountServer(server, 'POST', '/v1/auth/logout', { refreshToken: reply.refreshToken }).catch(() => undefined);
      }
      throw new AccountError(NO_STORED_SESSION, 'SESSION_INVALID', 401);
    }
    await accountService.setToken(reply.refreshToken);
    if (epoch !== sessionEpoch) throw new AccountError(NO_STORED_SESSION, 'SESSION_INVALID', 401);
    currentAccessToken = { server, token: reply.accessToken };
    const session = readSession();
    if (session && session.server === server && reply.user) {
      writeSession({ ...session, ...toSessionUser(server, reply.user, session.method) });
    }
    return reply.accessToken;
  })();
  refreshInFlight = run;
  const clear = () => {
    if (refreshInFlight === run) refreshInFlight = null;
  };
  run.then(clear, clear);
  return run;
}

/** A request with the session's access token, refreshed once on a 401. */
export async function authedRequest<T = Record<string, unknown>>(method: string, path: string, body?: unknown): Promise<T> {
  const server = readSession()?.server;
  if (!server) throw new AccountError('La sesión actual es un perfil local', 'LOCAL');
  const token =
    currentAccessToken && currentAccessToken.server === server ? currentAccessToken.token : await refreshAccessToken(server);
  try {
    return await callAccountServer<T>(server, method, path, body, token);
  } catch (err) {
    if (!(err instanceof AccountError) || err.status !== 401) throw err;
  }
  const fresh = await refreshAccessToken(server);
  return callAccountServer<T>(server, method, path, body, fresh);
}

export type SessionCheck = 'local' | 'offline' | 'expired' | 'ok';

/** Run once per start, after the stored user is shown. */
export async function checkSession(): Promise<SessionCheck> {
  const session = readSession();
  if (!session?.server) return 'local';
  if (session.offline) {
    try {
      await callAccountServer(session.server, 'GET', '/health');
      return 'expired';
    } catch {
      return 'offline';
    }
  }
  const epoch = sessionEpoch;
  try {
    await refreshAccessToken(session.server);
    return 'ok';
  } catch (err) {
    if (err instanceof AccountError && (err.status === 401 || err.code === 'SESSION_INVALID')) {
      // A refresh cut short by a sign-out says nothing about the account:
      // the offline login stays, as after any sign-out.
      if (epoch === sessionEpoch) forgetOfflineLogin(session.server, session.email);
      return 'expired';
    }
    return 'offline';
  }
}

export async function cacheOfflineLogin(user: SessionUser, password: string): Promise<void> {
  if (!user.server) return;
  try {
    const { offline: _offline, ...plain } = user;
    void _offline;
    const salt = newSalt();
    const entry: OfflineLogin = { user: plain, salt, hash: await hashPassword(password, salt), at: Date.now() };
    const all = readJsonObject<OfflineLogin>(offlineLoginsKey);
    all[offlineLoginKey(user.server, user.email)] = entry;
    storage().setItem(offlineLoginsKey, JSON.stringify(all));
  } catch {
    // The cache is a convenience; a failure to write it is ignored.
  }
}

export function forgetOfflineLogin(server: string, email: string): void {
  try {
    const all = readJsonObject<OfflineLogin>(offlineLoginsKey);
    const key = offlineLoginKey(server, email);
    if (key in all) {
      delete all[key];
      storage().setItem(offlineLoginsKey, JSON.stringify(all));
    }
  } catch {
    // Nothing to forget when the storage is unusable.
  }
}

export async function signInOffline(server: string, email: string, password: string): Promise<SessionUser | null> {
  const entry = readJsonObject<OfflineLogin>(offlineLoginsKey)[offlineLoginKey(server, email)];
  if (!entry || typeof entry.salt !== 'string' || typeof entry.hash !== 'string') return null;
  if (!(await passwordMatches(password, entry.salt, entry.hash))) throw new Error(WRONG_CREDENTIALS);
  return writeSession({ ...entry.user, offline: true });
}

export async function signUp(name: string, email: string, password: string): Promise<SessionUser> {
  const normalized = normalizeEmail(email);
  if (!isValidEmail(normalized)) throw new Error('Ingresá un email válido');
  if (password.length < minPasswordLength) throw new Error(SHORT_PASSWORD);
  const server = currentAccountServer();
  if (server) {
    const reply = await callAccountServer<AuthReply>(server, 'POST', '/v1/auth/register', {
      name: name.trim(),
      email: normalized,
      password,
    });
    const user = await completeServerLogin(server, reply, 'password');
    await cacheOfflineLogin(user, password);
    return user;
  }
  const profiles = readProfiles();
  if (profiles[normalized]) throw new Error('Ya existe un perfil con ese email en este equipo');
  const salt = newSalt();
  const profileName = name.trim() || normalized.split('@')[0];
  profiles[normalized] = { name: profileName, salt, hash: await hashPassword(password, salt) };
  writeProfiles(profiles);
  return writeSession({ email: normalized, name: profileName, method: 'password' });
}

export async function logIn(email: string, password: string): Promise<SessionUser> {
  const normalized = normalizeEmail(email);
  const server = currentAccountServer();
  if (server) {
    let reply: AuthReply;
    try {
      reply = await callAccountServer<AuthReply>(server, 'POST', '/v1/auth/login', { email: normalized, password });
    } catch (err) {
      if (err instanceof AccountError && err.code === 'OFFLINE') {
        const cached = await signInOffline(server, normalized, password);
        if (cached) return cached;
        throw new AccountError(`${err.message} La primera vez en este equipo hace falta internet para entrar.`, 'OFFLINE');
      }
      if (err instanceof AccountError && err.status === 401) forgetOfflineLogin(server, normalized);
      throw err;
    }
    const user = await completeServerLogin(server, reply, 'password');
    await cacheOfflineLogin(user, password);
    return user;
  }
  const profile = readProfiles()[normalized];
  if (!profile || !(await passwordMatches(password, profile.salt, profile.hash))) throw new Error(WRONG_CREDENTIALS);
  return writeSession({ email: normalized, name: profile.name, method: 'password' });
}

export async function resetLocalPassword(email: string, newPassword: string): Promise<void> {
  const normalized = normalizeEmail(email);
  const profiles = readProfiles();
  const profile = profiles[normalized];
  if (!profile) throw new Error('No hay un perfil con ese email en este equipo');
  if (newPassword.length < minPasswordLength) throw new Error(SHORT_PASSWORD);
  const salt = newSalt();
  profiles[normalized] = { ...profile, salt, hash: await hashPassword(newPassword, salt) };
  writeProfiles(profiles);
}

export async function requestPasswordReset(email: string): Promise<string> {
  const server = currentAccountServer();
  if (!server) throw new Error('Sin servidor de cuentas la contraseña se restablece en este equipo');
  const reply = await callAccountServer<{ message?: unknown }>(server, 'POST', '/v1/auth/password/forgot', {
    email: normalizeEmail(email),
  });
  return typeof reply.message === 'string' && reply.message !== ''
    ? reply.message
    : 'Si hay una cuenta con ese email, te enviamos un enlace para restablecer la contraseña.';
}

export async function changePassword(currentPassword: string, newPassword: string): Promise<void> {
  const session = readSession();
  if (!session) throw new Error('No hay una sesión iniciada');
  if (newPassword.length < minPasswordLength) throw new Error('La contraseña nueva debe tener al menos 8 caracteres');
  if (session.server) {
    const body: Record<string, string> = { newPassword };
    if (currentPassword !== '') body.currentPassword = currentPassword;
    const reply = await authedRequest<AuthReply>('POST', '/v1/me/password', body);
    const user = await completeServerLogin(session.server, reply, session.method);
    await cacheOfflineLogin(user, newPassword);
    return;
  }
  const profiles = readProfiles();
  const profile = profiles[session.email];
  if (!profile) throw new Error('Este perfil entra con Google y no tiene contraseña local');
  if (!(await passwordMatches(currentPassword, profile.salt, profile.hash))) throw new Error('La contraseña actual no es correcta');
  const salt = newSalt();
  profiles[session.email] = { ...profile, salt, hash: await hashPassword(newPassword, salt) };
  writeProfiles(profiles);
}

/**
 * Signs in with Google through the system browser. With an account server the
 * server checks Google's ID token and opens its own session; without one the
 * Google profile becomes a local session, which has no local password.
 * A sign-in the user called off fails with "CANCELLED".
 */
export async function googleSignIn(): Promise<SessionUser> {
  const profile = await startGoogleSignIn();
  const server = currentAccountServer();
  if (server) {
    if (!profile.id_token) throw new Error('Google no devolvió un ID token para validar en el servidor');
    const reply = await callAccountServer<AuthReply>(server, 'POST', '/v1/auth/google', { idToken: profile.id_token });
    // No offline login: there is no password to check it against.
    return completeServerLogin(server, reply, 'google');
  }
  const user: SessionUser = { email: profile.email, name: profile.name || profile.email, method: 'google' };
  if (profile.picture) user.picture = profile.picture;
  return writeSession(user);
}

/** Ends the session at once; the server is told in the background. */
export function signOut(): void {
  const server = readSession()?.server;
  storage().removeItem(sessionKey);
  currentAccessToken = null;
  sessionEpoch += 1;
  const pendingRefresh = refreshInFlight;
  refreshInFlight = null;
  if (!server) return;
  let run: Promise<void> | undefined = undefined;
  run = (async () => {
    // A refresh on its way may still store a token: let it land first, so
    // the delete below is the last word.
    if (pendingRefresh) await pendingRefresh.catch(() => undefined);
    let token: string | null = null;
    try {
      token = await accountService.getToken();
    } catch {
      token = null;
    }
    try {
      await accountService.deleteToken();
    } catch {
      // The token may already be gone.
    }
    if (logoutInFlight === run) logoutInFlight = null;
    if (token) {
      callAccountServer(server, 'POST', '/v1/auth/logout', { refreshToken: token }).catch(() => undefined);
    }
  })();
  logoutInFlight = run;
}

/** For tests: forgets the page state. */
export function resetAccountStateForTests(): void {
  currentAccessToken = null;
  refreshInFlight = null;
  logoutInFlight = null;
}
