// The citation of a bibliography document, as the journal and the context
// document write it: authors and year, title, journal and DOI.

import type { BibliographyDocument } from './types';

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
