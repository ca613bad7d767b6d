// With what these numbers were obtained: provider, model, prompt version,
// examples, run settings, date, duration, lock state, usage and cost.
import { appStore } from '../../project/appStore';
import type { AnalysisStats } from '../../project/metrics';
import { traceHeadRows, traceTailRows, type TraceRow } from '../resultsTab';
import { SectionCard } from './charts';

export interface TraceSectionProps {
  stats: AnalysisStats;
  /** The run-settings rows printed between the head and the tail. */
  runRows?: readonly TraceRow[];
}

export function TraceSection({ stats, runRows = [] }: TraceSectionProps) {
  const prices = appStore((s) => s.settings.prices);
  const rows = [...traceHeadRows(stats), ...runRows.filter(([caption]) => !caption.startsWith('Prompt:')), ...traceTailRows(stats, prices)];
  return (
    <SectionCard title="Trazabilidad" detail="Con qué se obtuvieron estos números">
      <dl className="results-trace">
        {rows.map(([caption, value]) => (
          <div key={caption} className="results-trace-row">
            <dt className="muted">{caption}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
    </SectionCard>
  );
}
