// Per-image data: the edit path that writes values into analysis images and
// records each change in the audit (with an undo offered in a
// notification), the project's field list and its management, and the grid
// operations (paste, fill down, clearing) and file-name patterns that turn
// into edits.

import { appendAudit, recordsHost, updateAnalysis } from '../detection/analysisRecords';
import type { Analysis, AnalysisImage, Project } from '../project/types';
import { pluralize } from '../shell/format';
import { defaultMetaFields, metaFieldsOf, metaValue } from './grouping';
import { fieldNameGroups, hasOwnKey, sameFieldName, setOwn } from './metaRecord';

/** One value to write: as typed, trimmed when applied. */
export interface MetaEdit {
  imageId: string;
  field: string;
  value: string;
}

export type NoticeKind = 'info' | 'ok' | 'error';

/** Shows a notification, with an optional action button. */
export type Notify = (text: string, kind: NoticeKind, action?: { label: string; run: () => void }) => void;

export const NO_CHANGES = 'No hubo cambios';
export const UNDO_REFUSED = 'No se pudo deshacer: el análisis ya no se puede editar';

function openAnalysis(analysisId: string): Analysis | undefined {
  return recordsHost()
    .project()
    ?.analyses.find((a) => a.id === analysisId);
}

function shownValue(value: string): string {
  return value === '' ? '—' : value;
}

/**
 * Writes the edits that change something into the analysis as it stands in
 * the open project, with one audit entry per change; answers how many
 * images changed. Callers check the lock.
 */
export function applyMetaEdits(analysisId: string, edits: readonly MetaEdit[]): number {
  const analysis = openAnalysis(analysisId);
  if (!analysis) return 0;
  const byId = new Map(analysis.images.map((i) => [i.id, i]));
  const kept = edits
    .map((e) => ({ ...e, value: e.value.trim() }))
    .filter((e) => {
      const image = byId.get(e.imageId);
      return image !== undefined && metaValue(image, e.field) !== e.value;
    });
  if (kept.length === 0) return 0;
  const perImage = new Map<string, MetaEdit[]>();
  for (const e of kept) perImage.set(e.imageId, [...(perImage.get(e.imageId) ?? []), e]);
  updateAnalysis(analysisId, (a) => ({
    ...a,
    images: a.images.map((image) => {
      const mine = perImage.get(image.id);
      if (!mine) return image;
      const meta = { ...(image.meta ?? {}) };
      for (const e of mine) {
        if (e.value === '') delete meta[e.field];
        else setOwn(meta, e.field, e.value);
      }
      return { ...image, meta };
    }),
  }));
  appendAudit(
    analysisId,
    kept.map((e) => ({
      action: 'meta',
      imageId: e.imageId,
      from: `${e.field}: ${shownValue(metaValue(byId.get(e.imageId) as AnalysisImage, e.field))}`,
      to: `${e.field}: ${shownValue(e.value)}`,
    })),
  );
  return perImage.size;
}

/**
 * Applies the edits and tells the user: the success text with "Deshacer"
 * (which writes the values back, as long as the analysis can still be
 * edited), or the no-change text.
 */
export function applyMetaEditsWithUndo(
  analysisId: string,
  edits: readonly MetaEdit[],
  successText: (n: number) => string,
  notify: Notify,
  noChangeText: string = NO_CHANGES,
): number {
  const analysis = openAnalysis(analysisId);
  const before: MetaEdit[] = [];
  if (analysis) {
    const seen = new Set<string>();
    const byId = new Map(analysis.images.map((i) => [i.id, i]));
    for (const e of edits) {
      const image = byId.get(e.imageId);
      const key = `${e.imageId}\u0000${e.field}`;
      if (!image || seen.has(key)) continue;
      seen.add(key);
      before.push({ imageId: e.imageId, field: e.field, value: metaValue(image, e.field) });
    }
  }
  const n = applyMetaEdits(analysisId, edits);
  if (n === 0) {
    notify(noChangeText, 'info');
    return 0;
  }
  notify(successText(n), 'ok', {
    label: 'Deshacer',
    run: () => {
      const now = openAnalysis(analysisId);
      if (!now || now.locked) {
        notify(UNDO_REFUSED, 'error');
        return;
      }
      applyMetaEdits(analysisId, before);
    },
  });
  return n;
}

export const imagesText = (n: number) => pluralize(n, 'imagen', 'imágenes');

/** "«Campo» = «valor» en 3 imágenes" ("vacío" for an empty value). */
export function assignedText(field: string, value: string, n: number): string {
  return `«${field}» = «${value.trim() || 'vacío'}» en ${imagesText(n)}`;
}

// --- The project's fields --------------------------------------------------

/** The fields with the new names appended, each name once without regard to case or accents. */
export function mergeFields(fields: readonly string[], added: readonly string[]): string[] {
  const out = [...fields];
  const names = added.map((raw) => raw.trim());
  const groups = fieldNameGroups([...fields, ...names]);
  const taken = new Set(groups.slice(0, fields.length));
  names.forEach((name, i) => {
    const group = groups[fields.length + i];
    if (name === '' || taken.has(group)) return;
    taken.add(group);
    out.push(name);
  });
  return out;
}

function setFields(project: Project, fields: string[]): Project {
  return { ...project, metaFields: fields };
}

/** Each unlocked analysis with fn applied to every image's data. */
function mapUnlockedMeta(project: Project, fn: (meta: Record<string, string>) => Record<string, string> | null): Project {
  return {
    ...project,
    analyses: project.analyses.map((a) => {
      if (a.locked) return a;
      let changed = false;
      const images = a.images.map((image) => {
        if (!image.meta) return image;
        const next = fn(image.meta);
        if (next === null) return image;
        changed = true;
        return { ...image, meta: next };
      });
      return changed ? { ...a, images } : a;
    }),
  };
}

const fieldExists = (name: string) => `Ya existe un campo «${name}»`;

/**
 * Appends fields to the ones the project shows (its defaults included),
 * ignoring names it already has in any case.
 */
export function addMetaFields(names: readonly string[]): void {
  recordsHost().updateProject((p) => {
    const current = metaFieldsOf(p);
    const merged = mergeFields(current, names);
    return merged.length === current.length ? p : setFields(p, merged);
  });
}

/** "Nuevo campo": answers the refusal text, or null when the field was added. */
export function addMetaField(name: string): string | null {
  const project = recordsHost().project();
  if (!project) return null;
  const trimmed = name.trim();
  if (trimmed === '') return null;
  if (metaFieldsOf(project).some((f) => sameFieldName(f, trimmed))) return fieldExists(trimmed);
  addMetaFields([trimmed]);
  return null;
}

/** "Renombrar campo": answers the refusal text, or null. */
export function renameMetaField(field: string, newName: string): string | null {
  const project = recordsHost().project();
  if (!project) return null;
  const name = newName.trim();
  if (name === '' || name === field) return null;
  const fields = metaFieldsOf(project);
  if (fields.some((f) => f !== field && sameFieldName(f, name))) return fieldExists(name);
  const blocked = project.analyses.filter((a) => a.locked && a.images.some((i) => metaValue(i, field) !== ''));
  if (blocked.length > 0) {
    const who = blocked.length === 1 ? `el análisis bloqueado «${blocked[0].name}» tiene` : `${blocked.length} análisis bloqueados tienen`;
    return (
      `No se puede renombrar «${field}»: ${who} datos en ese campo y no se pueden modificar. ` +
      'Podés agregar un campo nuevo para los análisis abiertos.'
    );
  }
  recordsHost().updateProject((p) =>
    mapUnlockedMeta(
      setFields(
        p,
        metaFieldsOf(p).map((f) => (f === field ? name : f)),
      ),
      (meta) => {
        if (!hasOwnKey(meta, field)) return null;
        const next: Record<string, string> = {};
        for (const [k, v] of Object.entries(meta)) setOwn(next, k === field ? name : k, v);
        return next;
      },
    ),
  );
  return null;
}

/** Swaps a field with its neighbour on the left (-1) or the right (+1). */
export function moveMetaField(field: string, direction: -1 | 1): void {
  recordsHost().updateProject((p) => {
    const fields = [...metaFieldsOf(p)];
    const at = fields.indexOf(field);
    const to = at + direction;
    if (at < 0 || to < 0 || to >= fields.length) return p;
    [fields[at], fields[to]] = [fields[to], fields[at]];
    return setFields(p, fields);
  });
}

/** Removes a field and its values from every unlocked analysis; locked ones keep theirs. */
export function deleteMetaField(field: string): void {
  recordsHost().updateProject((p) =>
    mapUnlockedMeta(
      setFields(
        p,
        metaFieldsOf(p).filter((f) => f !== field),
      ),
      (meta) => {
        if (!hasOwnKey(meta, field)) return null;
        const next = { ...meta };
        delete next[field];
        return next;
      },
    ),
  );
}

export { defaultMetaFields };

// --- Grid operations -------------------------------------------------------

/** A cell of the grid: a row index and a field column index. */
export interface GridCursor {
  row: number;
  col: number;
}

/**
 * The edits of a pasted block: one cell into the cursor field of every
 * selected row when several are selected, else the block laid out from the
 * cursor to the right and down, cells beyond the grid dropped.
 */
export function pasteEdits(
  block: readonly (readonly string[])[],
  rowIds: readonly string[],
  fields: readonly string[],
  cursor: GridCursor,
  selectedRows: readonly number[],
): MetaEdit[] {
  if (block.length === 0 || fields.length === 0) return [];
  if (block.length === 1 && block[0].length === 1 && selectedRows.length > 1) {
    const field = fields[cursor.col];
    return [...selectedRows].sort((a, b) => a - b).map((row) => ({ imageId: rowIds[row], field, value: block[0][0] }));
  }
  const edits: MetaEdit[] = [];
  block.forEach((cells, r) => {
    const row = cursor.row + r;
    if (row >= rowIds.length) return;
    cells.forEach((value, c) => {
      const col = cursor.col + c;
      if (col < fields.length) edits.push({ imageId: rowIds[row], field: fields[col], value });
    });
  });
  return edits;
}

/** Fill down over several selected rows: the first one's value into the others. */
export function fillDownEdits(images: readonly AnalysisImage[], field: string, selectedRows: readonly number[]): { edits: MetaEdit[]; value: string } {
  const rows = [...selectedRows].sort((a, b) => a - b);
  const value = metaValue(images[rows[0]], field);
  return { edits: rows.slice(1).map((row) => ({ imageId: images[row].id, field, value })), value };
}

/** The rows from the anchor to the clicked row, both included. */
export function rowRange(anchor: number, to: number): number[] {
  const [a, b] = anchor <= to ? [anchor, to] : [to, anchor];
  return Array.from({ length: b - a + 1 }, (_, i) => a + i);
}

// --- Values from file names ------------------------------------------------

/** The name without its last "." and what follows it. */
export function stripExtension(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? name : name.slice(0, dot);
}

const PARTS = /[_\-\s.]+/;
const splitParts = (text: string) => text.split(PARTS).filter((p) => p !== '');

/** The field names in braces that a pattern uses (any case or accents), as the fields spell them. */
export function patternFields(pattern: string, fields: readonly string[]): string[] {
  const named = [...pattern.matchAll(/\{([^{}]*)\}/g)].map((m) => m[1]);
  return fields.filter((f) => named.some((name) => sameFieldName(f, name)));
}

/**
 * Values from a file name by a pattern such as "{Condición}_{Réplica}_{*}":
 * both are cut at "_", "-", blanks and dots, and each "{Campo}" takes the
 * part of the name at its position.
 */
export function matchFileNamePattern(fileName: string, pattern: string, fields: readonly string[]): Map<string, string> {
  const nameParts = splitParts(stripExtension(fileName));
  const out = new Map<string, string>();
  splitParts(pattern).forEach((part, i) => {
    const m = /^\{(.*)\}$/.exec(part);
    if (!m || m[1] === '*' || i >= nameParts.length) return;
    const field = fields.find((f) => sameFieldName(f, m[1]));
    if (field !== undefined) out.set(field, nameParts[i]);
  });
  return out;
}

/** The preset pattern: the first two fields in braces and "_{*}". */
export function defaultPattern(fields: readonly string[]): string {
  return [...fields.slice(0, 2).map((f) => `{${f}}`), '{*}'].join('_');
}

/** The edits of a pattern over some images; filled values stay unless `replace`. */
export function extractEdits(images: readonly AnalysisImage[], pattern: string, fields: readonly string[], replace: boolean): MetaEdit[] {
  const edits: MetaEdit[] = [];
  for (const image of images) {
    for (const [field, value] of matchFileNamePattern(image.name, pattern, fields)) {
      if (replace || metaValue(image, field) === '') edits.push({ imageId: image.id, field, value });
    }
  }
  return edits;
}
