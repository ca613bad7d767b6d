// The context document rendered from its Markdown subset. Every piece of the
// document becomes a React text node inside elements built here; nothing from
// the document is ever read as HTML.
import { Fragment, useMemo, type ReactNode } from 'react';
import { inlineSpans, parseMarkdown, type MarkdownBlock } from '../markdownBlocks';

export { splitTableRow } from '../markdownBlocks';

/** Bold and italic spans of one line; everything else plain text. */
export function renderInline(text: string): ReactNode[] {
  return inlineSpans(text).map((span, i) =>
    span.kind === 'bold' ? <strong key={i}>{span.text}</strong> : span.kind === 'italic' ? <em key={i}>{span.text}</em> : <Fragment key={i}>{span.text}</Fragment>,
  );
}

function Block({ block }: { block: MarkdownBlock }) {
  switch (block.kind) {
    case 'heading': {
      const Tag = block.level === 1 ? 'h1' : block.level === 2 ? 'h2' : 'h3';
      return <Tag>{renderInline(block.text)}</Tag>;
    }
    case 'quote':
      return <blockquote>{renderInline(block.text)}</blockquote>;
    case 'table':
      return (
        <div className="context-md-table">
          <table>
            <thead>
              <tr>
                {block.header.map((cell, i) => (
                  <th key={i}>{renderInline(cell)}</th>
                ))}
              </tr>
            </thead>
            {block.rows.length > 0 && (
              <tbody>
                {block.rows.map((row, r) => (
                  <tr key={r}>
                    {row.map((cell, i) => (
                      <td key={i}>{renderInline(cell)}</td>
                    ))}
                  </tr>
                ))}
              </tbody>
            )}
          </table>
        </div>
      );
    case 'list':
      return (
        <ul>
          {block.items.map((item, i) => (
            <li key={i}>{renderInline(item)}</li>
          ))}
        </ul>
      );
    case 'paragraph':
      return (
        <p>
          {block.lines.map((line, i) => (
            <Fragment key={i}>
              {i > 0 && <br />}
              {renderInline(line)}
            </Fragment>
          ))}
        </p>
      );
  }
}

export function ContextMarkdown({ text }: { text: string }) {
  const blocks = useMemo(() => parseMarkdown(text), [text]);
  return (
    <div className="context-md">
      {blocks.map((block, i) => (
        <Block key={i} block={block} />
      ))}
    </div>
  );
}
