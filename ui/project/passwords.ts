// Local password hashing: PBKDF2-HMAC-SHA256 through Web Crypto, standard
// Base64 texts, and a comparison whose time does not depend on where two
// hashes differ.

export const PASSWORD_ITERATIONS = 210000;
export const PASSWORD_HASH_BITS = 256;
export const SALT_BYTES = 16;

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary);
}

export function base64ToBytes(text: string): Uint8Array<ArrayBuffer> {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

function subtle(): SubtleCrypto {
  const s = globalThis.crypto?.subtle;
  if (!s) throw new Error('El cifrado del navegador no está disponible en esta página');
  return s;
}

/** PBKDF2 with HMAC-SHA256: `bits` of key derived from the password bytes and salt. */
export async function pbkdf2Sha256(
  password: Uint8Array<ArrayBuffer>,
  salt: Uint8Array<ArrayBuffer>,
  iterations: number,
  bits: number,
): Promise<Uint8Array> {
  const key = await subtle().importKey('raw', password, 'PBKDF2', false, ['deriveBits']);
  const derived = await subtle().deriveBits({ name: 'PBKDF2', hash: 'SHA-256', salt, iterations }, key, bits);
  return new Uint8Array(derived);
}

/** The stored form of a password: Base64 of 32 bytes (44 characters). */
export async function hashPassword(password: string, saltBase64: string): Promise<string> {
  const derived = await pbkdf2Sha256(
    new TextEncoder().encode(password),
    base64ToBytes(saltBase64),
    PASSWORD_ITERATIONS,
    PASSWORD_HASH_BITS,
  );
  return bytesToBase64(derived);
}

/** 16 fresh random bytes in Base64 (24 characters). */
export function newSalt(): string {
  return bytesToBase64(globalThis.crypto.getRandomValues(new Uint8Array(SALT_BYTES)));
}

/** Text equality that looks at every character whatever the first difference. */
export function constantTimeEqual(a: string, b: string): boolean {
  const length = Math.max(a.length, b.length);
  let diff = a.length ^ b.length;
  for (let i = 0; i < length; i++) diff |= (a.charCodeAt(i) | 0) ^ (b.charCodeAt(i) | 0);
  return diff === 0;
}

/** Whether the password hashes to the stored hash with the stored salt. */
export async function passwordMatches(password: string, saltBase64: string, storedHash: string): Promise<boolean> {
  return constantTimeEqual(await hashPassword(password, saltBase64), storedHash);
}
