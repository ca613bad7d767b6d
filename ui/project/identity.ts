// Small pure helpers for e-mails, server addresses and avatar initials.

import type { SessionUser } from './accountTypes';

export const minPasswordLength = 8;

export function normalizeEmail(text: string): string {
  return text.trim().toLowerCase();
}

/** Something without blanks or "@", an "@", then a domain with an inner ".". */
export function isValidEmail(text: string): boolean {
  const match = /^[^\s@]+@([^\s@]+)$/.exec(text.trim());
  if (!match) return false;
  const domain = match[1];
  const dot = domain.indexOf('.', 1);
  return dot > 0 && dot < domain.length - 1;
}

export function normalizeServerUrl(text: string): string {
  return text.trim().replace(/\/+$/, '');
}

export function offlineLoginKey(server: string, email: string): string {
  return `${server}|${normalizeEmail(email)}`;
}

/** Whether an address may be used as account server (before it is probed). */
export function hasAllowedScheme(address: string): boolean {
  return address.startsWith('https://') || /^http:\/\/(localhost|127\.0\.0\.1)(:|\/|$)/.test(address);
}

export function avatarInitials(user: Pick<SessionUser, 'name' | 'email'> | null | undefined): string {
  const source = user?.name || user?.email || '?';
  const pieces = source.split(/[\s@.]+/).filter((p) => p !== '');
  const initials = pieces
    .slice(0, 2)
    .map((p) => p.charAt(0).toUpperCase())
    .join('');
  return initials || '?';
}
