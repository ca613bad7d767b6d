// The dropdown that picks the analysis shown (or one side of a comparison):
// each entry reads its name and detail, the current one checked.
import { useMemo } from 'react';
import type { Analysis } from '../../project/types';
import { DropdownMenu, Icon, MiddleCut } from '../../shell/components';
import { pickerDetail } from '../resultsTab';

// Details by analysis value: building one formats a date, which builds a
// date format, and a running analysis re-renders the tab often. An edited
// analysis is a new value, so its detail is built again.
const details = new WeakMap<Analysis, string>();

function detailOf(analysis: Analysis): string {
  let detail = details.get(analysis);
  if (detail === undefined) {
    detail = pickerDetail(analysis);
    details.set(analysis, detail);
  }
  return detail;
}

export interface AnalysisPickerProps {
  analyses: readonly Analysis[];
  value: Analysis;
  onChange: (id: string) => void;
  prefix?: string;
  excludeId?: string;
}

export function AnalysisPicker({ analyses, value, onChange, prefix, excludeId }: AnalysisPickerProps) {
  const items = useMemo(
    () =>
      analyses
        .filter((a) => a.id !== excludeId)
        .map((a) => ({
          label: `${a.name} — ${detailOf(a)}`,
          icon: a.id === value.id ? ('check' as const) : ('results' as const),
          onSelect: () => onChange(a.id),
        })),
    [analyses, excludeId, value.id, onChange],
  );
  return (
    <DropdownMenu
      items={items}
      trigger={(toggle, open) => (
        <button type="button" className="btn results-picker" aria-haspopup="menu" aria-expanded={open} onClick={toggle}>
          {prefix && <span className="results-picker-prefix">{prefix}</span>}
          <MiddleCut text={value.name} className="results-picker-name" />
          <span className="muted ellipsis results-picker-detail">{detailOf(value)}</span>
          <Icon name="chevronDown" size={12} />
        </button>
      )}
    />
  );
}
