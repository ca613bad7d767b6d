import type { ReactNode } from 'react';

/** A key hint ("Ctrl S"). */
export function Kbd({ children }: { children: ReactNode }) {
  return <kbd className="kbd">{children}</kbd>;
}
