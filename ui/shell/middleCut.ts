// Long names that share their start ("2026-03-14_HeLa-cisplatino-5uM-campo-07.tif"
// and "…-campo-12.tif") are told apart by their end: a name cut to fit is cut
// in the middle, keeping its extension and the last part before it
// ("2026-03-14_HeL…campo-07.tif"). `middleCutParts` splits a name into the
// part that may be cut and the end that stays; the kit's MiddleCut lays the
// two out so that the style sheet cuts the first; `middleCut` cuts a name to
// a number of characters, for text no style sheet lays out (a chart's).

/** What is cut first, and the end kept whole as long as there is room for it. */
export interface MiddleCutParts {
  head: string;
  tail: string;
}

/** An extension: a dot after the first character, then one to five letters or digits. */
const EXTENSION = /.(\.[\p{L}\p{N}]{1,5})$/u;
/** Characters after which a name's parts begin. */
const SEPARATOR = /[\s_\-.,;()[\]]/u;
/** The part kept before the extension: the whole base up to this many characters, else its last whole parts within as many… */
const TAIL_MOST = 10;
/** …unless they come to fewer than this many: then the fewest whole parts that make as many, within… */
const TAIL_LEAST = 4;
/** …this many characters; */
const TAIL_LONGEST = 20;
/** else, without such parts, the last this many characters. */
const TAIL_PLAIN = 8;

/** `name` as head + tail (head + tail === name): the tail is the extension and the last part or characters before it. */
export function middleCutParts(name: string): MiddleCutParts {
  const chars = Array.from(name);
  const extension = EXTENSION.exec(name)?.[1] ?? '';
  const base = chars.slice(0, chars.length - Array.from(extension).length);
  let keep = base.length;
  if (base.length > TAIL_MOST) {
    // The lengths of the runs of whole parts at the base's end, shortest first.
    const parts: number[] = [];
    for (let n = 1; n <= TAIL_LONGEST && n < base.length; n += 1) if (SEPARATOR.test(base[base.length - n - 1])) parts.push(n);
    keep = parts.filter((n) => n <= TAIL_MOST).at(-1) ?? 0;
    if (keep < TAIL_LEAST) keep = parts.find((n) => n >= TAIL_LEAST) ?? TAIL_PLAIN;
  }
  return { head: base.slice(0, base.length - keep).join(''), tail: base.slice(base.length - keep).join('') + extension };
}

/** `name` cut to at most `max` characters in the middle, with "…" where it was cut; unchanged when it fits. */
export function middleCut(name: string, max: number): string {
  const chars = Array.from(name);
  if (chars.length <= max) return name;
  const tail = Array.from(middleCutParts(name).tail);
  // The end gives up its start, too, when the start of the name would keep fewer than a few characters.
  const end = Math.min(tail.length, Math.max(1, max - 1 - Math.min(TAIL_LEAST, max - 2)));
  const start = Math.max(0, max - 1 - end);
  return `${chars.slice(0, start).join('')}…${tail.slice(tail.length - end).join('')}`;
}
