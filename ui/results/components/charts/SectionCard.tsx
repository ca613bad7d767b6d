// A titled section of the results: a card with a header line (title, muted
// detail, actions on the right) over its content; flat drops the card.
import type { ReactNode } from 'react';
import './charts.css';

export interface SectionCardProps {
  title: ReactNode;
  detail?: ReactNode;
  actions?: ReactNode;
  children?: ReactNode;
  flat?: boolean;
  className?: string;
  /** Its content is still being worked out. */
  busy?: boolean;
}

export function SectionCard({ title, detail, actions, children, flat = false, className, busy }: SectionCardProps) {
  const classes = ['section-card'];
  if (flat) classes.push('flat');
  if (className) classes.push(className);
  return (
    <section className={classes.join(' ')} aria-busy={busy || undefined}>
      <header className="section-card-head">
        <h3 className="section-card-title">{title}</h3>
        {detail !== undefined && detail !== null && detail !== false && <span className="section-card-detail muted">{detail}</span>}
        <span className="section-card-gap" />
        {actions}
      </header>
      {children}
    </section>
  );
}
