// The context document's Markdown, damaged or hand-edited: any text reads
// into blocks that hold only the document's own text, and inline spans that
// give back the text they came from.

import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { fuzzProperty, fuzzTestTimeout, mutatedText } from '../../tests/ui/testFuzz';
import { inlineSpans, parseMarkdown } from './markdownBlocks';

const SEEDS = [
  '# Contexto del proyecto\n\n## Etiquetas\n\n| Etiqueta | Descripción |\n|---|:-:|\n| Viva | **clara** y _redonda_ |\n| Muerta \\| azul | tripán |\n\n> Nota: contar una vez\n\n- primera\n- segunda con snake_case_words\n\nPárrafo con **negrita** y _cursiva_.\nSigue el párrafo.\r\n',
  '### Historial\n- 2026-01-10 · ana@lab.ar: Se creó el proyecto\n-sin blanco\n>sin blanco\n#sin blanco\n|solo barra\n',
  '**sin cierre _ni esto\n__doble__ ** ** _a_b_ _ñ_ x_y_ 1_2_3',
];
const TOKENS = ['# ', '## ', '### ', '#### ', '> ', '- ', '|', '\\|', '|---|', ':-:', '**', '_', '__', '\n', '\r\n', '\r', ' ', 'ñ', '١', '😀', 'a'];

const text = fc.oneof(
  { weight: 4, arbitrary: mutatedText(SEEDS, TOKENS, 12) },
  { weight: 1, arbitrary: fc.array(fc.constantFrom(...TOKENS), { maxLength: 3000 }).map((parts) => parts.join('')) },
);

/** The text a span was read from. */
function spanSource(span: { kind: string; text: string }): string {
  if (span.kind === 'bold') return `**${span.text}**`;
  if (span.kind === 'italic') return `_${span.text}_`;
  return span.text;
}

function checkInline(line: string): void {
  const spans = inlineSpans(line);
  expect(spans.map(spanSource).join('')).toBe(line);
  for (const span of spans) expect(span.text).not.toBe('');
}

function check(source: string): void {
  const lines = source.split(/\r?\n/);
  for (const block of parseMarkdown(source)) {
    switch (block.kind) {
      case 'heading':
        expect([1, 2, 3]).toContain(block.level);
        expect(lines).toContain('#'.repeat(block.level) + ' ' + block.text);
        checkInline(block.text);
        break;
      case 'quote':
        expect(lines).toContain(`> ${block.text}`);
        checkInline(block.text);
        break;
      case 'list':
        expect(block.items.length).toBeGreaterThan(0);
        for (const item of block.items) expect(lines).toContain(`- ${item}`);
        block.items.forEach(checkInline);
        break;
      case 'paragraph':
        expect(block.lines.length).toBeGreaterThan(0);
        for (const line of block.lines) expect(lines).toContain(line);
        block.lines.forEach(checkInline);
        break;
      case 'table':
        for (const cell of [...block.header, ...block.rows.flat()]) {
          expect(cell).toBe(cell.trim());
          checkInline(cell);
        }
        break;
    }
  }
}

describe('the context document’s Markdown, damaged', () => {
  it('reads into blocks of the document’s own lines and spans that give back their text', () => {
    fuzzProperty('markdown', text, check, { runs: 3000 });
  }, fuzzTestTimeout);
});
