// What an analysis cost, wherever results show it, is what its spending cap
// counted: for an analysis answered by two models (the fallback took some
// calls at its own, higher price), the amount recorded call by call, not
// the whole usage at one price.
import { describe, expect, it } from 'vitest';
import { formatUsd } from '../project/prices';
import { analysisCost, comparisonTraceRows } from './comparison';
import { reportSpent, traceRows } from './export/reportRows';
import { fixtureAnalysis, fixtureProject, fixtureStats } from './export/reportFixture';
import { compareAnalyses, computeAnalysisStats } from '../project/metrics';
import { traceCostText } from './resultsTab';

// 120 000 input and 8 000 output tokens at the flash price (0.3 / 2.5) make
// 0.056; two of the five calls went to the pro model, so 0.0913 was spent.
const SPENT = 0.0913;
const twoModels = () => fixtureAnalysis({ modelsUsed: ['gemini-2.5-flash', 'gemini-2.5-pro'], spentUsd: SPENT });

describe('the amount spent by an analysis answered by two models', () => {
  it('is the recorded amount on the results tab, with the cost per image', () => {
    const text = traceCostText(twoModels(), 4, undefined);
    expect(text.startsWith(`${formatUsd(SPENT)} · ${formatUsd(SPENT / 4)} por imagen`)).toBe(true);
    expect(text).not.toContain(formatUsd(0.056));
    expect(text).not.toContain('precio actual del modelo');
  });

  it('is the recorded amount in the comparison', () => {
    const a = twoModels();
    const b = fixtureAnalysis({ spentUsd: undefined });
    expect(analysisCost(a, undefined)).toBe(SPENT);
    expect(analysisCost(b, undefined)).toBeCloseTo(0.056, 10);
    const labels = fixtureProject(a).labels;
    const rows = comparisonTraceRows(compareAnalyses(computeAnalysisStats(a, labels), computeAnalysisStats(b, labels)), undefined);
    const cost = rows.find((r) => r.caption === 'Costo (total · por imagen)');
    expect(cost?.a.startsWith(formatUsd(SPENT))).toBe(true);
    expect(cost?.differs).toBe(true);
  });

  it('is the recorded amount in the report trace (PDF and CSV), even without a known price', () => {
    const trace = (analysis = twoModels()) => {
      const project = fixtureProject(analysis);
      return Object.fromEntries(traceRows(project, fixtureStats(project), { prices: {}, now: 0 }));
    };
    expect(trace()['Costo estimado (USD)']).toBe(SPENT);
    expect(trace(fixtureAnalysis({ spentUsd: SPENT, price: undefined, model: 'modelo-sin-precio' }))['Costo estimado (USD)']).toBe(SPENT);
    // Without a record, the usage at the analysis's price, as before.
    expect(trace(fixtureAnalysis())['Costo estimado (USD)']).toBe(0.056);
    const project = fixtureProject(twoModels());
    expect(reportSpent(fixtureStats(project), {})).toBe(SPENT);
  });
});
