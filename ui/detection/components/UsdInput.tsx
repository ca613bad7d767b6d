// A money field with "US$" inside it, a decimal keyboard and a red border while invalid.
import type { KeyboardEvent } from 'react';
import './analyzeDialog.css';

export interface UsdInputProps {
  id: string;
  value: string;
  onChange: (text: string) => void;
  invalid: boolean;
  width: number;
  placeholder?: string;
  disabled?: boolean;
  autoFocus?: boolean;
  onKeyDown?: (e: KeyboardEvent<HTMLInputElement>) => void;
}

export function UsdInput({ id, value, onChange, invalid, width, placeholder, disabled, autoFocus, onKeyDown }: UsdInputProps) {
  return (
    <div className="usd-input" style={{ width }}>
      <span aria-hidden="true">US$</span>
      <input
        id={id}
        className={invalid ? 'input invalid' : 'input'}
        inputMode="decimal"
        autoComplete="off"
        spellCheck={false}
        aria-invalid={invalid}
        placeholder={placeholder}
        value={value}
        disabled={disabled}
        autoFocus={autoFocus}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={onKeyDown}
      />
    </div>
  );
}
