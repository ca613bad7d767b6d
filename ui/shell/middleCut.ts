// Long names that share their start ("2026-03-14_HeLa-cisplatino-5uM-campo-07.tif"
// and "…-campo-12.tif") are told apart by their end: a name cut to fit is cut
// in the middle, keeping its extension and the last part before it
// ("2026-03-14_HeL…campo-07.tif"). `middleCutParts` splits a name into the
// part that may be cut and the end that stays; the kit's MiddleCut lays the
// two out so that the style sheet cuts the first.

/** What is cut first, and the end kept whole as long as there is room for it. */
export interface MiddleCutParts {
  head: string;
  tail: string;
}

/** An extension: a dot after the first character, then one to five letters or digits. */
const EXTENSION = /.(\.[\p{L}\p{N}]{1,5})$/u;
/** Characters after which a name's parts begin. */
const SEPARATOR = /[\s_\-.,;()[\]]/u;
/** The part kept before the extension: whole parts of this many characters at most… */
const TAIL_MOST = 10;
/** …and at least this many. */
const TAIL_LEAST = 4;
/** Without such parts, this many characters. */
const TAIL_PLAIN = 8;

/** `name` as head + tail (head + tail === name): the tail is the extension and the last part or characters before it. */
export function middleCutParts(name: string): MiddleCutParts {
  const chars = Array.from(name);
  const extension = EXTENSION.exec(name)?.[1] ?? '';
  const base = chars.slice(0, chars.length - Array.from(extension).length);
  // The longest run of whole parts at the end of the base that fits.
  let keep = 0;
  for (let start = base.length - TAIL_LEAST; start > 0 && base.length - start <= TAIL_MOST; start -= 1) {
    if (SEPARATOR.test(base[start - 1])) keep = base.length - start;
  }
  if (keep === 0) keep = Math.min(TAIL_PLAIN, base.length);
  return { head: base.slice(0, base.length - keep).join(''), tail: base.slice(base.length - keep).join('') + extension };
}
