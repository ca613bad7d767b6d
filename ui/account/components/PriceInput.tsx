// One number of a model's price. Typing edits a pending text only; Enter or
// leaving the field commits what was typed, and nothing is committed when
// nothing was typed.
import { useState } from 'react';
import { MISSING } from '../../shell/format';
import { parsePriceText, priceText } from '../settingsEdits';

export function PriceInput({ value, label, onCommit }: { value: number | undefined; label: string; onCommit: (value: number) => void }) {
  const [pending, setPending] = useState<string | null>(null);

  const commit = () => {
    if (pending === null) return;
    const parsed = parsePriceText(pending);
    setPending(null);
    if (parsed !== null) onCommit(parsed);
  };

  return (
    <input
      className="input price-input"
      inputMode="decimal"
      aria-label={label}
      placeholder={MISSING}
      value={pending ?? priceText(value)}
      onChange={(e) => setPending(e.target.value)}
      onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === 'Enter') {
          e.preventDefault();
          commit();
        } else if (e.key === 'Escape' && pending !== null) {
          e.stopPropagation();
          setPending(null);
        }
      }}
    />
  );
}
