// Per-image data as stored: a plain object from field name to text. Field
// names come from the user or from a spreadsheet's titles, so any text is a
// name like any other ("__proto__", "constructor" and "toString" included):
// values are read from the object's own keys only and written as own
// properties, never through assignment, which would reach the prototype.
// Spreading and Object.fromEntries keep such keys; the stored JSON stays
// a plain object of strings.

// Spanish letters at base strength: case and accents are ignored, "ñ" stays
// its own letter.
const fieldCollator = new Intl.Collator('es', { sensitivity: 'base' });

/** Two field names are the same field: trimmed, ignoring case and accents. */
export function sameFieldName(a: string, b: string): boolean {
  return fieldCollator.compare(a.trim(), b.trim()) === 0;
}

/**
 * One number per name, equal for two names exactly when `sameFieldName`
 * holds between them. Sorting by the same comparison puts equal names side
 * by side, so a long list of spreadsheet titles is grouped in one sort
 * rather than by comparing every name with every other.
 */
export function fieldNameGroups(names: readonly string[]): number[] {
  const trimmed = names.map((n) => n.trim());
  const order = trimmed.map((_, i) => i).sort((a, b) => fieldCollator.compare(trimmed[a], trimmed[b]));
  const groups = new Array<number>(names.length);
  let group = -1;
  order.forEach((index, k) => {
    if (k === 0 || fieldCollator.compare(trimmed[order[k - 1]], trimmed[index]) !== 0) group++;
    groups[index] = group;
  });
  return groups;
}

/** Whether the record holds that key itself (never through its prototype). */
export function hasOwnKey(record: object | undefined, key: string): boolean {
  return record !== undefined && record !== null && Object.hasOwn(record, key);
}

/** The record's own value under that key, or undefined. */
export function ownValue<T>(record: Readonly<Record<string, T>> | undefined, key: string): T | undefined {
  return record && Object.hasOwn(record, key) ? record[key] : undefined;
}

/** Sets an own, enumerable property, whatever the key. */
export function setOwn<T>(record: Record<string, T>, key: string, value: T): void {
  Object.defineProperty(record, key, { value, writable: true, enumerable: true, configurable: true });
}

