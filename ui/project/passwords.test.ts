import { describe, expect, it } from 'vitest';
import { base64ToBytes, bytesToBase64, constantTimeEqual, hashPassword, newSalt, pbkdf2Sha256 } from './passwords';

const hex = (bytes: Uint8Array) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
const utf8 = (text: string) => new TextEncoder().encode(text);

describe('PBKDF2-HMAC-SHA256', () => {
  // RFC 7914, section 11.
  it.each([
    {
      password: 'passwd',
      salt: 'salt',
      iterations: 1,
      expected:
        '55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc' +
        '49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783',
    },
    {
      password: 'Password',
      salt: 'NaCl',
      iterations: 80000,
      expected:
        '4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56' +
        'a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d',
    },
  ])('matches the RFC 7914 vector for $password/$salt', async ({ password, salt, iterations, expected }) => {
    expect(hex(await pbkdf2Sha256(utf8(password), utf8(salt), iterations, 512))).toBe(expected);
  });
});

describe('hashPassword', () => {
  it('gives the stored format: 24-character salts, 44-character hashes, reproducible', async () => {
    const salt = newSalt();
    expect(salt).toHaveLength(24);
    expect(base64ToBytes(salt)).toHaveLength(16);
    const hash = await hashPassword('contraseña segura', salt);
    expect(hash).toHaveLength(44);
    expect(await hashPassword('contraseña segura', salt)).toBe(hash);
    expect(await hashPassword('contraseña segurA', salt)).not.toBe(hash);
  });

  it('is PBKDF2-SHA256 with 210000 iterations over the decoded salt', async () => {
    const salt = bytesToBase64(utf8('0123456789abcdef'));
    const expected = bytesToBase64(await pbkdf2Sha256(utf8('pw'), utf8('0123456789abcdef'), 210000, 256));
    expect(await hashPassword('pw', salt)).toBe(expected);
  });
});

describe('constantTimeEqual', () => {
  it.each([
    ['abc', 'abc', true],
    ['abc', 'abd', false],
    ['abc', 'ab', false],
    ['', '', true],
    ['ab', 'abc', false],
  ])('%s vs %s → %s', (a, b, equal) => {
    expect(constantTimeEqual(a, b)).toBe(equal);
  });
});
