// The report is checked by poppler (pdfinfo, pdftotext) and qpdf, readers
// independent of the writer.
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import type { Analysis, AnalysisImage } from '../../project/types';
import { computeAnalysisStats } from '../../project/metrics';
import { testImage } from '../testHost';
import { buildPdfReport, hexToRgb, labelBars, pdfCell, pdfSafeText } from './reportPdf';
import { BETA, MUERTA, VIVA, fixtureAnalysis, fixtureDetection, fixtureProject, fixtureStats } from './reportFixture';

// Writers load on first use and outside readers start per file; a loaded
// machine needs more than the default time.
const READER_TIMEOUT = 60_000;

const dir = mkdtempSync(join(tmpdir(), 'quorvel-pdf-'));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

interface ReadPdf {
  bytes: Uint8Array;
  info: string;
  /** Text of each page, as pdftotext lays it out. */
  pages: string[];
  path: string;
}

async function readBack(analysis: Analysis, name: string): Promise<ReadPdf> {
  const project = fixtureProject(analysis);
  const bytes = await buildPdfReport(project, computeAnalysisStats(analysis, project.labels), { prices: {}, now: 1_700_000_500_000 });
  const path = join(dir, `${name}.pdf`);
  writeFileSync(path, bytes);
  const check = spawnSync('qpdf', ['--check', path], { encoding: 'utf8' });
  expect(check.status, check.stdout + check.stderr).toBe(0);
  const info = execFileSync('pdfinfo', [path], { encoding: 'utf8' });
  const text = execFileSync('pdftotext', ['-layout', '-enc', 'UTF-8', path, '-'], { encoding: 'utf8' });
  return { bytes, info, pages: text.split('\f').slice(0, -1), path };
}

const pageCount = (info: string) => Number(/Pages:\s+(\d+)/.exec(info)?.[1]);

describe('pdfSafeText and cells', () => {
  it.each([
    ['dashes', 'a – b — c', 'a - b - c'],
    ['curly quotes', '“x” ‘y’', `"x" 'y'`],
    ['Latin-1 kept', 'Núcleo · 10 µm ñ', 'Núcleo · 10 µm ñ'],
    ['beyond Latin-1', 'Célula β', 'Célula ?'],
    ['one "?" per code point', 'x🦠y', 'x?y'],
    // A decomposed accent is composed first and prints as one letter.
    ['decomposed accent', 'Mitosis tardi\u0301a', 'Mitosis tardía'],
  ])('%s', (_name, input, expected) => {
    expect(pdfSafeText(input)).toBe(expected);
  });

  it('prints empty cells as "-" and numbers with a decimal comma', () => {
    expect([pdfCell(null), pdfCell(''), pdfCell(12.5), pdfCell(NaN), pdfCell(1234)]).toEqual(['-', '-', '12,5', '-', '1234']);
    expect(hexToRgb('#22c55e')).toEqual([34, 197, 94]);
    expect(hexToRgb('#abc')).toEqual([170, 187, 204]);
  });
});

describe('labelBars', () => {
  it('scales to the largest total and never divides by zero', () => {
    const stats = fixtureStats(fixtureProject());
    const bars = labelBars(stats, 300);
    expect(bars.map((b) => b.length)).toEqual([300, 300, 30]);
    const none = labelBars({ byLabel: stats.byLabel.map((s) => ({ ...s, total: 0, pct: 0 })) }, 300);
    expect(none.map((b) => b.length)).toEqual([1, 1, 1]);
  });
});

describe('buildPdfReport', { timeout: READER_TIMEOUT }, () => {
  it('writes a valid A4 report with its title, figures, tables and page numbers', async () => {
    const pdf = await readBack(fixtureAnalysis(), 'full');
    expect(pdf.info).toMatch(/Page size:\s+595\.28 x 841\.89 pts \(A4\)/);
    const pages = pageCount(pdf.info);
    expect(pages).toBe(pdf.pages.length);
    expect(pages).toBeGreaterThanOrEqual(2);
    const [first] = pdf.pages;
    expect(first).toContain('Informe de resultados');
    expect(first).toContain('Línea: A/B · Día 1?');
    expect(first).toMatch(/Total de células\s+Imágenes analizadas\s+Promedio por imagen\s+Corregidas a mano/);
    expect(first).toMatch(/21\s+4 \(1 con error\)\s+5,3\s+/);
    // The label name beyond Latin-1 prints with "?", the dash and quotes plain.
    expect(first).toContain('Célula "?" - grande');
    expect(first).toMatch(/Viva\s+10\s+47,6\s+2,5\s+1,3\s+16,7/);
    expect(first).toContain('Trazabilidad');
    expect(first).toMatch(/Proveedor\s+Google Gemini/);
    expect(first).toMatch(/Costo estimado \(USD\)\s+0,056/);
    const all = pdf.pages.join('\n');
    expect(all).toContain('Conteo por imagen');
    expect(all).toContain('=pozo A1.tif');
    expect(all).toMatch(/Imágenes con error[\s\S]*roto\.tif\s+Se agotó el tiempo de espera/);
    pdf.pages.forEach((text, i) => expect(text).toMatch(new RegExp(`${i + 1}\\s*/\\s*${pages}\\s*$`)));
    expect(Buffer.from(pdf.bytes).includes('NaN')).toBe(false);
  });

  it('exports an analysis with labels but no cells without NaN', async () => {
    const analysis = fixtureAnalysis({ audit: [] });
    analysis.images = analysis.images.map((image) => ({ ...image, detections: [], reference: undefined }));
    const pdf = await readBack(analysis, 'empty');
    expect(Buffer.from(pdf.bytes).includes('NaN')).toBe(false);
    expect(pdf.pages[0]).toMatch(/Viva\s+0 · 0,0 %/);
    expect(pdf.pages[0]).toMatch(/Corregidas a mano[\s\S]*0\s+4 \(1 con error\)\s+0,0\s+-/);
  });

  it('shows the closing rows only on the last page of a long per-image table', async () => {
    const images: AnalysisImage[] = Array.from({ length: 130 }, (_, i) =>
      testImage(`img_${i}`, { name: `campo_${String(i).padStart(3, '0')}.tif`, detections: [fixtureDetection(VIVA.id), fixtureDetection(MUERTA.id)] }),
    );
    const analysis = fixtureAnalysis({ audit: [] });
    analysis.images = images;
    const pdf = await readBack(analysis, 'long');
    const pages = pageCount(pdf.info);
    expect(pages).toBeGreaterThanOrEqual(4);
    const tablePages = pdf.pages.slice(1);
    const withTotals = tablePages.map((text) => /^\s*Promedio\s/m.test(text) && /^\s*Desvío\s/m.test(text) && /^\s*Total\s+130/m.test(text));
    expect(withTotals.at(-1)).toBe(true);
    expect(withTotals.slice(0, -1).every((has) => !has)).toBe(true);
    // The header repeats on every page of the table.
    for (const text of tablePages) expect(text).toMatch(/Imagen\s+Viva\s+Muerta\s+Célula "\?" - grande\s+Total/);
    pdf.pages.forEach((text, i) => expect(text).toMatch(new RegExp(`${i + 1}\\s*/\\s*${pages}\\s*$`)));
    expect(BETA.name).toContain('β');
  });
});
