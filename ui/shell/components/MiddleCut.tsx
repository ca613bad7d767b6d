// A name on one line that, when it does not fit, is cut in the middle: the
// start gives way first (ending in "…"), the end that tells names apart stays
// (`middleCutParts`). The style sheet does the cutting, so a grid of thousands
// of names costs no layout reads. The two parts are drawn from attributes,
// hidden from assistive technology: the element's one text is the whole name,
// which screen readers read (laid out as two boxes of text, the parts would
// be read, and copied, as two lines); the whole name is the tooltip too.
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
      <span className="middle-cut-shown" aria-hidden="true">
        {head && <span className="middle-cut-head" data-text={head} />}
        <span className="middle-cut-tail" data-text={tail} />
      </span>
      <span className="visually-hidden">{text}</span>
    </span>
  );
}
