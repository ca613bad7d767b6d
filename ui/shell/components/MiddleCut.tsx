// A name on one line that, when it does not fit, is cut in the middle: the
// start gives way first (ending in "…"), the end that tells names apart stays
// (`middleCutParts`). The style sheet does the cutting, so a grid of thousands
// of names costs no layout reads; the whole name is the element's text, read
// whole by screen readers, and its tooltip.
import type { CSSProperties } from 'react';
import { middleCutParts } from '../middleCut';

export interface MiddleCutProps {
  text: string;
  className?: string;
  style?: CSSProperties;
  /** The tooltip: the whole name by default; false where an ancestor's tooltip says more. */
  title?: string | false;
}

export function MiddleCut({ text, className, style, title = text }: MiddleCutProps) {
  const { head, tail } = middleCutParts(text);
  return (
    <span className={className ? `middle-cut ${className}` : 'middle-cut'} style={style} title={title === false ? undefined : title}>
      {head && <span className="middle-cut-head">{head}</span>}
      <span className="middle-cut-tail">{tail}</span>
    </span>
  );
}
