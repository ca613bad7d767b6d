// The dropdown that picks the analysis shown (or one side of a comparison):
// each entry reads its name and detail, the current one checked.
import type { Analysis } from '../../project/types';
import { DropdownMenu, Icon } from '../../shell/components';
import { pickerDetail } from '../resultsTab';

export interface AnalysisPickerProps {
  analyses: readonly Analysis[];
  value: Analysis;
  onChange: (id: string) => void;
  prefix?: string;
  excludeId?: string;
}

export function AnalysisPicker({ analyses, value, onChange, prefix, excludeId }: AnalysisPickerProps) {
  const items = analyses
    .filter((a) => a.id !== excludeId)
    .map((a) => ({
      label: `${a.name} — ${pickerDetail(a)}`,
      icon: a.id === value.id ? ('check' as const) : ('results' as const),
      onSelect: () => onChange(a.id),
    }));
  return (
    <DropdownMenu
      items={items}
      trigger={(toggle, open) => (
        <button type="button" className="btn results-picker" aria-haspopup="menu" aria-expanded={open} onClick={toggle}>
          {prefix && <span className="results-picker-prefix">{prefix}</span>}
          <strong className="ellipsis">{value.name}</strong>
          <span className="muted ellipsis results-picker-detail">{pickerDetail(value)}</span>
          <Icon name="chevronDown" size={12} />
        </button>
      )}
    />
  );
}
