import { afterEach, describe, expect, it, vi } from 'vitest';
import { moveLegacyStorageKeys } from './legacyStorage';

afterEach(() => localStorage.clear());

function contents(): Record<string, string> {
  const out: Record<string, string> = {};
  for (let i = 0; i < localStorage.length; i++) {
    const key = localStorage.key(i)!;
    out[key] = localStorage.getItem(key)!;
  }
  return out;
}

describe('moveLegacyStorageKeys', () => {
  it('moves old keys and keeps values already under the new prefix', () => {
    localStorage.setItem('tallyra.settings', '{"theme":"light"}');
    localStorage.setItem('tallyra.session', 'old');
    localStorage.setItem('pelmo.session', 'new');
    localStorage.setItem('tallyra.quickCount.p_1.a', '3');
    localStorage.setItem('other', 'x');
    moveLegacyStorageKeys();
    expect(contents()).toEqual({
      'pelmo.settings': '{"theme":"light"}',
      'pelmo.session': 'new',
      'pelmo.quickCount.p_1.a': '3',
      other: 'x',
    });
  });

  it('keeps an empty value and does nothing without old keys', () => {
    localStorage.setItem('tallyra.accountServer', '');
    moveLegacyStorageKeys();
    expect(contents()).toEqual({ 'pelmo.accountServer': '' });
    moveLegacyStorageKeys();
    expect(contents()).toEqual({ 'pelmo.accountServer': '' });
  });

  it('swallows storage failures', () => {
    const broken = {
      get length(): number {
        throw new Error('SecurityError');
      },
    } as unknown as Storage;
    expect(() => moveLegacyStorageKeys(broken)).not.toThrow();
    localStorage.setItem('tallyra.settings', '{}');
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError');
    });
    expect(() => moveLegacyStorageKeys()).not.toThrow();
  });
});
