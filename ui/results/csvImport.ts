// Reading a spreadsheet of per-image data: decoding the file's bytes,
// splitting CSV or TSV text into cells, and working out which column names
// the file, which columns become fields and which image each row is for.

import { IMAGE_EXTENSIONS } from '../images/formats';
import { formatInt, pluralize } from '../shell/format';
import { fieldNameGroups } from './metaRecord';

/**
 * The text of a CSV file: UTF-8 when the bytes are valid UTF-8, else
 * Windows-1252 (what spreadsheet programs write by default), so accented
 * names still read right. A leading byte-order mark is removed.
 */
export function decodeCsvBytes(bytes: Uint8Array): string {
  let text: string;
  try {
    text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    text = fromWindows1252(bytes);
  }
  return text.charCodeAt(0) === 0xfeff ? text.slice(1) : text;
}

// Bytes 0x80-0x9F of Windows-1252 (undefined ones stay as they are). Some
// engines decode the label "windows-1252" as ISO-8859-1, which turns these
// bytes (€, curly quotes, dashes) into control characters.
const CP1252_HIGH = '€\u0081‚ƒ„…†‡ˆ‰Š‹Œ\u008dŽ\u008f\u0090‘’“”•–—˜™š›œ\u009džŸ';

function fromWindows1252(bytes: Uint8Array): string {
  const text = new TextDecoder('windows-1252').decode(bytes);
  return text.replace(/[\u0080-\u009f]/g, (c) => CP1252_HIGH[c.charCodeAt(0) - 0x80]);
}

const SEPARATORS = '\t;,';

/**
 * The separator a block of text uses, read from its first line: a tab when
 * it has one, else ";" when it has at least as many as ",", else ",". Text
 * in double quotes is a cell's own ("Nombre; de; archivo" is one title) and
 * is not counted, and a line break inside it does not end the line. A quote
 * opens quoted text at the start of the line or right after any of the
 * separators, as it does at the start of a cell.
 */
export function detectSeparator(text: string): '\t' | ';' | ',' {
  const count = { '\t': 0, ';': 0, ',': 0 };
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (quoted) {
      if (ch === '"') {
        if (text[i + 1] === '"') i++;
        else quoted = false;
      }
      continue;
    }
    if (ch === '\n' || ch === '\r') break;
    if (ch === '"' && (i === 0 || SEPARATORS.includes(text[i - 1]))) quoted = true;
    else if (ch === '\t' || ch === ';' || ch === ',') count[ch]++;
  }
  if (count['\t'] > 0) return '\t';
  return count[';'] > 0 && count[';'] >= count[','] ? ';' : ',';
}

/**
 * Rows of cells from CSV or TSV text, with double-quoted cells (two double
 * quotes inside stand for one, line breaks inside are kept). Rows whose
 * cells are all blank are dropped.
 */
export function parseDelimitedText(text: string, separator: string = detectSeparator(text)): string[][] {
  const rows: string[][] = [];
  let row: string[] = [];
  let cell = '';
  let quoted = false;
  let cellStarted = false;
  const endCell = () => {
    row.push(cell);
    cell = '';
    cellStarted = false;
  };
  const endRow = () => {
    endCell();
    rows.push(row);
    row = [];
  };
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (quoted) {
      if (ch === '"') {
        if (text[i + 1] === '"') {
          cell += '"';
          i++;
        } else {
          quoted = false;
        }
      } else {
        cell += ch;
      }
      continue;
    }
    if (ch === '"' && !cellStarted && cell === '') {
      quoted = true;
      cellStarted = true;
    } else if (ch === separator) {
      endCell();
    } else if (ch === '\n') {
      endRow();
    } else if (ch === '\r') {
      if (text[i + 1] === '\n') i++;
      endRow();
    } else {
      cell += ch;
      cellStarted = true;
    }
  }
  if (cell !== '' || row.length > 0) endRow();
  return rows.filter((r) => r.some((c) => c.trim() !== ''));
}

/**
 * Cells pasted from a spreadsheet: tab-separated rows (one final line break
 * removed). Only tabs split cells, so a decimal comma ("0,5") stays one
 * value; quoted cells are read as spreadsheets write them.
 */
export function parseClipboardText(text: string): string[][] {
  const body = text.replace(/\r?\n$|\r$/, '');
  if (body === '') return [];
  return parseDelimitedText(body, '\t');
}

const KNOWN_EXTENSIONS = new Set(IMAGE_EXTENSIONS);

/** A name without its extension when that extension is an image format's ("IL6_1.5ng" keeps ".5ng"). */
export function stripImageExtension(name: string): string {
  const dot = name.lastIndexOf('.');
  if (dot <= 0) return name;
  return KNOWN_EXTENSIONS.has(name.slice(dot + 1).toLowerCase()) ? name.slice(0, dot) : name;
}

/** One image a file cell may name. */
export interface NamedImage {
  id: string;
  name: string;
}

export type ImageMatch = { kind: 'one'; imageId: string } | { kind: 'none' } | { kind: 'several'; imageIds: string[] };

/**
 * Finds the images a file cell is about: an image whose whole name equals
 * the cell (any case) wins; else images whose name without its image
 * extension equals the cell without one, so the extension may differ. A cell
 * that fits more than one image matches none of them.
 */
export function createImageMatcher(images: readonly NamedImage[]): (cell: string) => ImageMatch {
  const byName = new Map<string, string[]>();
  const byStem = new Map<string, string[]>();
  const add = (map: Map<string, string[]>, key: string, id: string) => {
    const list = map.get(key);
    if (list) list.push(id);
    else map.set(key, [id]);
  };
  for (const image of images) {
    const name = image.name.trim().toLowerCase();
    add(byName, name, image.id);
    add(byStem, stripImageExtension(name), image.id);
  }
  const answer = (ids: string[] | undefined): ImageMatch | null => {
    if (!ids || ids.length === 0) return null;
    return ids.length === 1 ? { kind: 'one', imageId: ids[0] } : { kind: 'several', imageIds: ids };
  };
  return (cell) => {
    const key = cell.trim().toLowerCase();
    if (key === '') return { kind: 'none' };
    return answer(byName.get(key)) ?? answer(byStem.get(stripImageExtension(key))) ?? { kind: 'none' };
  };
}

const FILE_HEADER = /archivo|imagen|file|nombre|name/i;
const IGNORED_HEADERS = ['pocillo', 'well', 'estado', 'células', 'status'];

export interface ImportColumn {
  index: number;
  header: string;
  /** The field the column writes; null for an ignored column. */
  field: string | null;
  isNew: boolean;
}

export interface ImportRowMatch {
  imageId: string;
  cells: string[];
}

export interface ImportPlan {
  fileColumn: number;
  fileHeader: string;
  /** Every data column, ignored ones included. */
  columns: ImportColumn[];
  /** Fields to add to the project, in column order, each once. */
  newFields: string[];
  matched: ImportRowMatch[];
  /** File cells of rows that match no image. */
  unmatched: string[];
  /** File cells of rows that fit more than one image. */
  ambiguous: string[];
}

/** Works out what importing these rows (the first row being the titles) would do. */
export function planImport(rows: readonly string[][], fields: readonly string[], images: readonly NamedImage[]): ImportPlan {
  const header = (rows[0] ?? []).map((h) => h.trim());
  const found = header.findIndex((h) => FILE_HEADER.test(h));
  const fileColumn = found >= 0 ? found : 0;
  const columns: ImportColumn[] = [];
  const newFields: string[] = [];
  // A title names a field as field names are compared everywhere: any case,
  // any accents ("replica" fills "Réplica"); the field keeps its spelling.
  // Titles, fields and ignored names are grouped in one pass, so a file
  // with thousands of columns is planned at once.
  const groups = fieldNameGroups([...fields, ...IGNORED_HEADERS, ...header]);
  const titleGroup = (index: number) => groups[fields.length + IGNORED_HEADERS.length + index];
  const fieldOf = new Map<number, string>();
  fields.forEach((f, i) => {
    if (!fieldOf.has(groups[i])) fieldOf.set(groups[i], f);
  });
  const ignored = new Set(groups.slice(fields.length, fields.length + IGNORED_HEADERS.length));
  const newFieldOf = new Map<number, string>();
  header.forEach((title, index) => {
    if (index === fileColumn || title === '') return;
    const group = titleGroup(index);
    const existing = fieldOf.get(group);
    if (existing !== undefined) {
      columns.push({ index, header: title, field: existing, isNew: false });
      return;
    }
    if (ignored.has(group)) {
      columns.push({ index, header: title, field: null, isNew: false });
      return;
    }
    const already = newFieldOf.get(group);
    if (already === undefined) {
      newFields.push(title);
      newFieldOf.set(group, title);
    }
    columns.push({ index, header: title, field: already ?? title, isNew: true });
  });
  const match = createImageMatcher(images);
  const matched: ImportRowMatch[] = [];
  const unmatched: string[] = [];
  const ambiguous: string[] = [];
  for (const cells of rows.slice(1)) {
    const fileCell = (cells[fileColumn] ?? '').trim();
    const m = match(fileCell);
    if (m.kind === 'one') matched.push({ imageId: m.imageId, cells });
    else if (m.kind === 'several') ambiguous.push(fileCell);
    else unmatched.push(fileCell);
  }
  return { fileColumn, fileHeader: header[fileColumn] ?? '', columns, newFields, matched, unmatched, ambiguous };
}

/** One edit per matching row and per column that writes a field (a missing cell clears the value). */
export function importEdits(plan: ImportPlan): { imageId: string; field: string; value: string }[] {
  const edits: { imageId: string; field: string; value: string }[] = [];
  for (const row of plan.matched) {
    for (const column of plan.columns) {
      if (column.field !== null) edits.push({ imageId: row.imageId, field: column.field, value: row.cells[column.index] ?? '' });
    }
  }
  return edits;
}

/** "Sin imagen (n): a, b, c…", the first six cells. */
export function listCells(cells: readonly string[]): string {
  const shown = cells.slice(0, 6).map((c) => c || '(vacía)');
  return shown.join(', ') + (cells.length > 6 ? '…' : '');
}

/** The summary lines of an import plan. */
export function importSummary(plan: ImportPlan): {
  fileColumn: string;
  fields: string;
  matchedText: string;
  unmatchedText: string | null;
  ambiguousText: string | null;
} {
  const imported = plan.columns.filter((c) => c.field !== null).map((c) => (c.isNew ? `${c.field} (nuevo)` : (c.field as string)));
  const n = plan.matched.length;
  return {
    fileColumn: plan.fileHeader || '(primera)',
    fields: imported.length > 0 ? imported.join(' · ') : 'ninguno',
    matchedText: `${formatInt(n)} ${n === 1 ? 'fila coincide' : 'filas coinciden'} con imágenes del lote`,
    unmatchedText: plan.unmatched.length > 0 ? `Sin imagen (${formatInt(plan.unmatched.length)}): ${listCells(plan.unmatched)}` : null,
    ambiguousText:
      plan.ambiguous.length > 0
        ? `Con más de una imagen, no se importan (${formatInt(plan.ambiguous.length)}): ${listCells(plan.ambiguous)}`
        : null,
  };
}

/** What the notification after an import adds about rows left out. */
export function importLeftOutSuffix(plan: ImportPlan): string {
  let suffix = '';
  if (plan.unmatched.length > 0) suffix += ` · ${pluralize(plan.unmatched.length, 'fila', 'filas')} sin imagen`;
  if (plan.ambiguous.length > 0) suffix += ` · ${pluralize(plan.ambiguous.length, 'fila', 'filas')} con más de una imagen`;
  return suffix;
}

export const IMPORT_NO_ROWS = 'El archivo no tiene filas de datos (la primera fila son los títulos).';
