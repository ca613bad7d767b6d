// Number, date and small statistics helpers shared by every screen. Numbers
// and dates are written for the es-AR locale: "." groups thousands, ","
// marks decimals and times use a 24-hour clock on every platform.

/** Shown wherever a number is missing. */
export const MISSING = '–';

const LOCALE = 'es-AR';

const intFormat = new Intl.NumberFormat(LOCALE, {
  maximumFractionDigits: 0,
  roundingMode: 'halfExpand',
  signDisplay: 'negative',
} as Intl.NumberFormatOptions);

const decimalFormat = new Intl.NumberFormat(LOCALE, {
  minimumFractionDigits: 1,
  maximumFractionDigits: 1,
  signDisplay: 'negative',
} as Intl.NumberFormatOptions);

// Date formats follow the time zone the page runs in, which tests (and the
// system, while the program runs) may change after load. Each format is made
// once per zone: the zone is told apart by its offsets at a few fixed
// moments (cheap to read), so a changed zone gets formats of its own.
const dateFormats = new Map<string, Intl.DateTimeFormat>();
const ZONE_PROBES = [0, Date.UTC(2025, 0, 15), Date.UTC(2025, 6, 15)].map((t) => new Date(t));

function zoneKey(): string {
  return ZONE_PROBES.map((d) => d.getTimezoneOffset()).join('/');
}

function dateParts(name: string, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const key = `${name} ${zoneKey()}`;
  let format = dateFormats.get(key);
  if (!format) {
    format = new Intl.DateTimeFormat(LOCALE, options);
    dateFormats.set(key, format);
  }
  return format;
}

/** The smaller of `max` and the larger of `min` and `value`. */
export function clamp(value: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, value));
}

/** Whole number with thousands grouping, halves rounded away from zero. */
export function formatInt(n: number): string {
  if (!Number.isFinite(n)) return MISSING;
  return intFormat.format(n);
}

/** Number with exactly one decimal. */
export function formatDecimal(n: number): string {
  if (!Number.isFinite(n)) return MISSING;
  return decimalFormat.format(n);
}

/** A fraction as a percentage with one decimal ("12,3 %"). */
export function formatPercent(f: number): string {
  if (!Number.isFinite(f)) return MISSING;
  return `${decimalFormat.format(f * 100)} %`;
}

/**
 * The word a count takes: the singular for exactly one, else the plural. Every
 * count text goes through it (or `pluralize`), so that "1 célula" is never
 * written or spoken "1 células".
 */
export function countNoun(n: number, singular: string, plural: string): string {
  return n === 1 ? singular : plural;
}

/** "1 imagen", "0 imágenes", "10.000 imágenes". */
export function pluralize(n: number, singular: string, plural: string): string {
  return `${formatInt(n)} ${countNoun(n, singular, plural)}`;
}

/** Day, short month and year: "05 de mar de 2025". */
export function formatDate(t: number): string {
  if (!Number.isFinite(t)) return MISSING;
  return dateParts('date', { day: '2-digit', month: 'short', year: 'numeric' }).format(t);
}

/** Day, short month, hour and minute on a 24-hour clock, no year. */
export function formatDateTime(t: number): string {
  if (!Number.isFinite(t)) return MISSING;
  return dateParts('dateTime', { day: '2-digit', month: 'short', hour: '2-digit', minute: '2-digit', hourCycle: 'h23' }).format(t);
}

/** Hour and minute on a 24-hour clock: "09:05", "00:07". */
export function formatTime(t: number): string {
  if (!Number.isFinite(t)) return MISSING;
  return dateParts('time', { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' }).format(t);
}

/** "recién", "hace 5 min", "hace 3 h", "ayer", "hace 4 días" or the date. */
export function formatRelativeTime(t: number, now: number = Date.now()): string {
  const m = Math.round((now - t) / 60000);
  if (m < 1) return 'recién';
  if (m < 60) return `hace ${m} min`;
  const h = Math.round(m / 60);
  if (h < 24) return `hace ${h} h`;
  const d = Math.round(h / 24);
  if (d < 7) return d === 1 ? 'ayer' : `hace ${d} días`;
  return formatDate(t);
}

/** "42 s", "3 min 5 s", "2 h 10 min"; "–" for no duration. */
export function formatDuration(ms: number): string {
  if (!Number.isFinite(ms) || ms <= 0) return MISSING;
  const s = Math.round(ms / 1000);
  if (s < 60) return `${s} s`;
  const m = Math.floor(s / 60);
  if (m < 60) return `${m} min ${s % 60} s`;
  return `${Math.floor(m / 60)} h ${m % 60} min`;
}

/** Arithmetic mean; NaN for an empty list. */
export function meanOf(values: readonly number[]): number {
  if (values.length === 0) return NaN;
  let sum = 0;
  for (const v of values) sum += v;
  return sum / values.length;
}

/** Sample standard deviation (n - 1); NaN for fewer than two values. */
export function sampleSdOf(values: readonly number[]): number {
  if (values.length < 2) return NaN;
  const mean = meanOf(values);
  let squares = 0;
  for (const v of values) squares += (v - mean) ** 2;
  return Math.sqrt(squares / (values.length - 1));
}
