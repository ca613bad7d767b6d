// The sizes worker: measures every cell of an analysis packed by the page
// and answers the size and density summary.

import { sizeSummaryOf, type PackedSizeInput, type SizeSummary } from './sizeSummary';

export interface SizeRequest {
  job: number;
  input: PackedSizeInput;
}

export type SizeReply = { job: number; summary: SizeSummary } | { job: number; error: string };

interface WorkerScope {
  onmessage: ((event: MessageEvent<SizeRequest>) => void) | null;
  postMessage(message: SizeReply): void;
}

const scope = self as unknown as WorkerScope;

scope.onmessage = ({ data }) => {
  try {
    scope.postMessage({ job: data.job, summary: sizeSummaryOf(data.input) });
  } catch (e) {
    scope.postMessage({ job: data.job, error: String(e) });
  }
};
