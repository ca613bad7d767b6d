// Moves the browser-storage keys of the older product generation to the
// current prefix. Runs once per page load, before the store reads settings.

const OLD_PREFIX = 'tallyra.';
const NEW_PREFIX = 'pelmo.';

/** The older generation's name of a current storage key. */
export function legacyKey(key: string): string {
  return key.startsWith(NEW_PREFIX) ? OLD_PREFIX + key.slice(NEW_PREFIX.length) : key;
}

/**
 * Every "tallyra.*" key becomes "pelmo.*": its value is copied when the new
 * key has none (an existing new value wins) and the old key is removed.
 * Storage failures end the move silently.
 */
export function moveLegacyStorageKeys(storage?: Storage): void {
  try {
    const store = storage ?? window.localStorage;
    const oldKeys: string[] = [];
    for (let i = 0; i < store.length; i++) {
      const key = store.key(i);
      if (key !== null && key.startsWith(OLD_PREFIX)) oldKeys.push(key);
    }
    for (const oldKey of oldKeys) {
      const newKey = NEW_PREFIX + oldKey.slice(OLD_PREFIX.length);
      const value = store.getItem(oldKey);
      if (value !== null && store.getItem(newKey) === null) store.setItem(newKey, value);
      store.removeItem(oldKey);
    }
  } catch {
    // Storage unavailable or refused: nothing to move.
  }
}
