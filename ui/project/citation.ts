// The citation of a bibliography document, as the journal and the context
// document write it (authors and year, title, journal and DOI), and as the
// prompt cites an item read from it ("[Pérez y García 2020, p. 3]"), with the
// document's extraction and questions read as stored.

import { LABEL_COLORS, makeId } from './model';
import { readStoredExtraction, readStoredQueries, type ReadOptions } from './readProject';
import type { BibliographyDocument, Extraction, ExtractionItem, TargetedQuery } from './types';

/** The parts of a document's extraction that a citation reads. */
export interface CitedExtraction {
  title?: string;
  authors?: string[];
  year?: number;
  journal?: string;
  doi?: string;
  items: unknown[];
}

function text(value: unknown): string | undefined {
  return typeof value === 'string' ? value : undefined;
}

/** The extraction of a document as far as a citation needs it; none when absent or not a record. */
export function readExtraction(value: unknown): CitedExtraction | undefined {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return undefined;
  const e = value as Record<string, unknown>;
  return {
    title: text(e.title),
    authors: Array.isArray(e.authors) ? e.authors.filter((a): a is string => typeof a === 'string' && a.trim() !== '') : undefined,
    year: typeof e.year === 'number' && Number.isFinite(e.year) ? e.year : undefined,
    journal: text(e.journal),
    doi: text(e.doi),
    items: Array.isArray(e.items) ? e.items : [],
  };
}

function authorPart(authors: readonly string[], year: number | undefined): string {
  if (authors.length === 0) return '';
  const names =
    authors.length > 2 ? `${authors[0].trim().split(/[\s,]+/).find((w) => w !== '') ?? ''} et al.` : authors.map((a) => a.trim()).join(' y ');
  return `${names}${year !== undefined ? ` (${year})` : ''}.`;
}

/** "Pérez et al. (2021). Título. Revista doi:10.1000/xyz". */
export function formatCitation(doc: Pick<BibliographyDocument, 'name' | 'extraction'>): string {
  const e = readExtraction(doc.extraction);
  const title = e?.title?.trim() || doc.name.replace(/\.pdf$/i, '');
  const parts = [authorPart(e?.authors ?? [], e?.year), `${title}.`, e?.journal?.trim() ?? '', e?.doi?.trim() ? `doi:${e.doi.trim()}` : ''];
  return parts.filter((p) => p !== '').join(' ');
}

const STORED_READ: ReadOptions = { colors: LABEL_COLORS, newId: makeId, now: 0 };

/** The document's extraction, read as stored: unreadable items are left out. */
export function extractionOf(doc: BibliographyDocument): Extraction | undefined {
  return readStoredExtraction(doc.extraction, STORED_READ);
}

/** The document's questions, newest first, with their readable items. */
export function queriesOf(doc: BibliographyDocument): TargetedQuery[] {
  return readStoredQueries(doc.queries, STORED_READ);
}

/** Every item of a document: its extraction's, then those of its questions, newest first. */
export function documentItems(doc: BibliographyDocument): ExtractionItem[] {
  return [...(extractionOf(doc)?.items ?? []), ...queriesOf(doc).flatMap((q) => q.items)];
}

const INITIAL = /^(?:[A-Z]\.?|[A-Z]{1,3})$/;

export function authorSurname(author: string): string {
  const text = author.trim();
  const comma = text.indexOf(',');
  if (comma >= 0) return text.slice(0, comma).trim();
  const words = text.split(/\s+/).filter((w) => w !== '' && !INITIAL.test(w));
  return words.length > 0 ? words[words.length - 1] : text;
}

function cut(text: string, limit: number, keep: number): string {
  const chars = Array.from(text);
  return chars.length > limit ? `${chars.slice(0, keep).join('')}…` : text;
}

/** "Pérez y García 2020", "Rossi et al. 2019", or the title or file name and the year. */
export function shortCitation(doc: BibliographyDocument): string {
  const e = extractionOf(doc);
  const authors = (e?.authors ?? []).filter((a) => typeof a === 'string' && a.trim() !== '');
  const year = typeof e?.year === 'number' ? ` ${e.year}` : '';
  if (authors.length > 0) {
    const names =
      authors.length === 1
        ? authorSurname(authors[0])
        : authors.length === 2
          ? `${authorSurname(authors[0])} y ${authorSurname(authors[1])}`
          : `${authorSurname(authors[0])} et al.`;
    return `${names}${year}`;
  }
  const title = typeof e?.title === 'string' ? e.title.trim() : '';
  const base = title || doc.name.replace(/\.pdf$/i, '');
  return `${cut(base, 40, 38)}${year}`;
}

/** "[Pérez y García 2020, p. 3, 7]". */
export function citeItem(doc: BibliographyDocument, item: Pick<ExtractionItem, 'evidence'>): string {
  const pages = [...new Set((item.evidence ?? []).map((e) => e.page).filter((p): p is number => typeof p === 'number'))].sort((a, b) => a - b);
  return `[${shortCitation(doc)}${pages.length > 0 ? `, p. ${pages.join(', ')}` : ''}]`;
}
