// The small Markdown subset of the context document, read into blocks and
// inline spans. Nothing here is ever markup: the view builds elements from
// these records, so text from the document stays text.

export type MarkdownBlock =
  | { kind: 'heading'; level: 1 | 2 | 3; text: string }
  | { kind: 'quote'; text: string }
  | { kind: 'table'; header: string[]; rows: string[][] }
  | { kind: 'list'; items: string[] }
  | { kind: 'paragraph'; lines: string[] };

export interface InlineSpan {
  kind: 'text' | 'bold' | 'italic';
  text: string;
}

const HEADINGS: readonly [string, 1 | 2 | 3][] = [
  ['### ', 3],
  ['## ', 2],
  ['# ', 1],
];

/** A table's alignment row: only "|", blanks, ":" and "-" between an opening and a closing "|". */
function isDelimiterRow(line: string): boolean {
  return /^\|[|\s:-]*\|$/.test(line);
}

/** The cells of a table row: outer bars removed, split at bars not escaped by a backslash, trimmed. */
export function splitTableRow(line: string): string[] {
  let inner = line.startsWith('|') ? line.slice(1) : line;
  if (inner.endsWith('|') && !inner.endsWith('\\|')) inner = inner.slice(0, -1);
  return inner.split(/(?<!\\)\|/).map((cell) => cell.trim().replace(/\\\|/g, '|'));
}

function startsParagraphBreak(line: string): boolean {
  return line.startsWith('#') || line.startsWith('>') || line.startsWith('|') || line.startsWith('- ');
}

export function parseMarkdown(text: string): MarkdownBlock[] {
  const lines = text.split(/\r?\n/);
  const blank = (line: string) => line.trim() === '';
  const blocks: MarkdownBlock[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (blank(line)) {
      i += 1;
      continue;
    }
    const heading = HEADINGS.find(([prefix]) => line.startsWith(prefix));
    if (heading) {
      blocks.push({ kind: 'heading', level: heading[1], text: line.slice(heading[0].length) });
      i += 1;
    } else if (line.startsWith('> ')) {
      blocks.push({ kind: 'quote', text: line.slice(2) });
      i += 1;
    } else if (line.startsWith('|')) {
      const rows: string[][] = [];
      while (i < lines.length && lines[i].startsWith('|')) {
        if (!isDelimiterRow(lines[i])) rows.push(splitTableRow(lines[i]));
        i += 1;
      }
      if (rows.length > 0) blocks.push({ kind: 'table', header: rows[0], rows: rows.slice(1) });
    } else if (line.startsWith('- ')) {
      const items: string[] = [];
      while (i < lines.length && lines[i].startsWith('- ')) {
        items.push(lines[i].slice(2));
        i += 1;
      }
      blocks.push({ kind: 'list', items });
    } else {
      const paragraph = [line];
      i += 1;
      while (i < lines.length && !blank(lines[i]) && !startsParagraphBreak(lines[i])) {
        paragraph.push(lines[i]);
        i += 1;
      }
      blocks.push({ kind: 'paragraph', lines: paragraph });
    }
  }
  return blocks;
}

// Bold: two asterisks around text without asterisks. Italic: underscores
// around text without underscores, with no letter or digit of any script
// touching them from outside (so snake_case_words stay as they are).
const INLINE = /\*\*([^*]+)\*\*|(?<![\p{L}\p{N}])_([^_]+)_(?![\p{L}\p{N}])/gu;

export function inlineSpans(text: string): InlineSpan[] {
  const spans: InlineSpan[] = [];
  let last = 0;
  for (const match of text.matchAll(INLINE)) {
    const start = match.index ?? 0;
    if (start > last) spans.push({ kind: 'text', text: text.slice(last, start) });
    spans.push(match[1] !== undefined ? { kind: 'bold', text: match[1] } : { kind: 'italic', text: match[2] });
    last = start + match[0].length;
  }
  if (last < text.length) spans.push({ kind: 'text', text: text.slice(last) });
  return spans;
}
