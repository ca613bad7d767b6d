// Who is signed in, and what the account server answers.

export interface SessionUser {
  email: string;
  name: string;
  picture?: string;
  method: 'password' | 'google';
  /** Normalised account-server address; absent for local sessions. */
  server?: string;
  accountId?: string | number;
  hasPassword?: boolean;
  /** Opened from the offline login cache. */
  offline?: boolean;
}

export interface AccountUser {
  id: string | number;
  email: string;
  name: string;
  picture?: string;
  hasPassword: boolean;
}

export interface AuthReply {
  accessToken: string;
  refreshToken: string;
  user: AccountUser;
}

export interface LocalProfile {
  name: string;
  salt: string;
  hash: string;
}

export interface OfflineLogin {
  user: SessionUser;
  salt: string;
  hash: string;
  at: number;
}

export type AccountErrorCode = 'OFFLINE' | 'CLIENT' | 'HTTP' | 'SESSION_INVALID' | 'LOCAL' | (string & {});

export class AccountError extends Error {
  readonly code: AccountErrorCode;
  /** HTTP status, 0 when there was none. */
  readonly status: number;

  constructor(message: string, code: AccountErrorCode, status = 0) {
    super(message);
    this.name = 'AccountError';
    this.code = code;
    this.status = status;
  }
}
