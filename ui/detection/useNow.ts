// The current time, refreshed every second while `active` is set: drives
// the running clocks of the batch panel.

import { useEffect, useState } from 'react';

export const nowRefreshMs = 1000;

export function useNow(active: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!active) return undefined;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), nowRefreshMs);
    return () => clearInterval(timer);
  }, [active]);
  return now;
}
