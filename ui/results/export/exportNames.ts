// Names of exported files: the report base name (project and analysis),
// file-name-safe texts, and one stem per image for files packed side by side
// in an archive. Shared by the report export and the annotation export.

/** Longest base name of an export file, in characters (code points). */
export const EXPORT_NAME_LIMIT = 120;

/** Used when nothing usable is left of a name. */
export const UNNAMED_STEM = 'sin_nombre';

// Characters that Windows, macOS or archive tools refuse in a file name.
const FORBIDDEN = /[\\/:*?"<>|]/g;
// C0 controls and DEL: never part of a name inside an archive.
const CONTROL = /[\u0000-\u001f\u007f]/g;

/** `text` cut to its first `limit` code points; a surrogate pair is never split. */
export function cutToCodePoints(text: string, limit: number = EXPORT_NAME_LIMIT): string {
  let out = '';
  let count = 0;
  for (const ch of text) {
    if (count >= limit) break;
    out += ch;
    count += 1;
  }
  return out;
}

/** Every character a file name cannot hold replaced by "_". */
export function replaceForbidden(text: string): string {
  return text.replace(FORBIDDEN, '_');
}

/** "<project> - <analysis>" made safe for a file name and cut to 120 characters. */
export function exportBaseName(projectName: string, analysisName: string): string {
  return cutToCodePoints(replaceForbidden(`${projectName} - ${analysisName}`));
}

/** The base name of the report files of one analysis. */
export function reportBaseName(project: { name: string }, statistics: { analysis: { name: string } }): string {
  return exportBaseName(project.name, statistics.analysis.name);
}

/**
 * A text usable as a file name: forbidden and control characters become "_",
 * blanks around it are trimmed, and a name that is empty or made only of dots
 * ("." and ".." would point at a folder) becomes "sin_nombre".
 */
export function safeFileName(text: string): string {
  const cleaned = text.replace(FORBIDDEN, '_').replace(CONTROL, '_').trim();
  return cleaned === '' || /^\.+$/.test(cleaned) ? UNNAMED_STEM : cleaned;
}

/** The name without its last extension (the last "." and what follows). */
export function stripExtension(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? name : name.slice(0, dot);
}

// Two stems that differ only in letter case or in the composition of their
// accents name the same file on case-insensitive disks (macOS, Windows).
function stemKey(stem: string): string {
  return stem.normalize('NFC').toLowerCase();
}

/**
 * One file stem per image, in image order: the safe file name of the image's
 * name without its extension; a stem already taken (ignoring case) gets "_2",
 * "_3", ... appended, so a.tif, a.png and a_2.tif give a, a_2 and a_2_2.
 */
export function uniqueImageNames(images: readonly { id: string; name: string }[]): Map<string, string> {
  const stems = new Map<string, string>();
  const taken = new Set<string>();
  for (const image of images) {
    const stem = safeFileName(stripExtension(image.name));
    let candidate = stem;
    for (let n = 2; taken.has(stemKey(candidate)); n++) candidate = `${stem}_${n}`;
    taken.add(stemKey(candidate));
    stems.set(image.id, candidate);
  }
  return stems;
}
