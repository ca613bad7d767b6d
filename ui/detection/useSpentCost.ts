// The money an analysis has spent so far, for every view that shows it.

import { useAppStore } from '../project/appStore';
import type { Analysis } from '../project/types';
import { spentCost } from './analyzeSetup';

/** US$ spent: 0 in local mode or without a known price. */
export function useSpentCost(analysis: Analysis): number {
  const model = useAppStore((s) => s.project?.model);
  const prices = useAppStore((s) => s.settings.prices);
  return spentCost(analysis, model, prices);
}
