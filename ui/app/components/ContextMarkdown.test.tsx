import { cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { parseMarkdown, splitTableRow } from '../markdownBlocks';
import { ContextMarkdown } from './ContextMarkdown';

afterEach(cleanup);

function html(text: string): string {
  const { container } = render(<ContextMarkdown text={text} />);
  return container.firstElementChild!.innerHTML;
}

describe('ContextMarkdown', () => {
  it.each([
    ['headings and a quotation', '# T\n\n## Dos\n### Tres\n> cita **fuerte**', '<h1>T</h1><h2>Dos</h2><h3>Tres</h3><blockquote>cita <strong>fuerte</strong></blockquote>'],
    ['a "#" without the blank is paragraph text', '#3 lotes\n>sin blanco', '<p>#3 lotes</p><p>&gt;sin blanco</p>'],
    ['paragraph lines joined by breaks, cut by a list', 'uno\ndos\n- a\n- _b_\ntres', '<p>uno<br>dos</p><ul><li>a</li><li><em>b</em></li></ul><p>tres</p>'],
    ['a lone bar row is a one-row table header', '| solo | fila |', '<div class="context-md-table"><table><thead><tr><th>solo</th><th>fila</th></tr></thead></table></div>'],
    [
      'a table with its alignment row dropped and an escaped bar kept in one cell',
      '| A | B |\n|---|:-:|\n| x \\| y | **z** |',
      '<div class="context-md-table"><table><thead><tr><th>A</th><th>B</th></tr></thead><tbody><tr><td>x | y</td><td><strong>z</strong></td></tr></tbody></table></div>',
    ],
    ['underscores inside words stay', 'snake_case_name y año_2 _sí_ y __', '<p>snake_case_name y año_2 <em>sí</em> y __</p>'],
    ['markup stays text', '<img src=x onerror=alert(1)> **<b>x</b>**', '<p>&lt;img src=x onerror=alert(1)&gt; <strong>&lt;b&gt;x&lt;/b&gt;</strong></p>'],
  ])('%s', (_name, text, expected) => {
    expect(html(text)).toBe(expected);
  });

  it('splits table rows at unescaped bars only', () => {
    expect(splitTableRow('| a \\| b | c |')).toEqual(['a | b', 'c']);
    expect(splitTableRow('|x|')).toEqual(['x']);
    expect(parseMarkdown('\n\n- uno\n\n- dos')).toEqual([
      { kind: 'list', items: ['uno'] },
      { kind: 'list', items: ['dos'] },
    ]);
  });
});
