// A labelled form control: the label above, the control (and any hint) below.
import type { ReactNode } from 'react';

export function Field({ id, label, children }: { id?: string; label: ReactNode; children: ReactNode }) {
  return (
    <div className="field">
      <label className="field-label" htmlFor={id}>
        {label}
      </label>
      {children}
    </div>
  );
}
