// The run controls of a batch: pause and cancel while it runs, else retry,
// analyse, resume and the results, each disabled as the analysis's state
// asks (see runControls).
import { useEffect } from 'react';
import type { Analysis } from '../../project/types';
import { appStore } from '../../project/appStore';
import { Icon } from '../../shell/components';
import { runControls, type RunAction, type RunControl } from '../batchPanel';
import { preloadRunnerEngine } from '../preloadEngine';

export interface RunControlsProps {
  analysis: Analysis;
  isRunning: boolean;
  otherRunning: boolean;
  pauseRequested: boolean;
  onAnalyze: () => void;
  onCancel: () => void;
}

const VARIANT_CLASS: Record<RunControl['variant'], string> = {
  primary: 'btn btn-primary',
  danger: 'btn btn-danger',
  ghost: 'btn btn-ghost',
  plain: 'btn',
};

/** The controls whose click starts a run (the analyze one through its dialog). */
const STARTS_RUN: readonly RunAction[] = ['analyze', 'resume', 'retryErrors'];

export function RunControls({ analysis, isRunning, otherRunning, pauseRequested, onAnalyze, onCancel }: RunControlsProps) {
  const controls = runControls(analysis, { isRunning, otherRunning, pauseRequested });
  // A batch that a click can start has the run's engine loaded beforehand, while the page is idle.
  const startable = controls.some((c) => STARTS_RUN.includes(c.action) && !c.disabled);
  useEffect(() => {
    if (startable) preloadRunnerEngine();
  }, [startable]);
  if (controls.length === 0) return null;

  const act = (action: RunAction) => {
    const store = appStore.getState();
    switch (action) {
      case 'pause':
        store.requestPause();
        break;
      case 'cancel':
        onCancel();
        break;
      case 'retryErrors':
        void store.runAnalysis(analysis.id, { retryErrors: true });
        break;
      case 'analyze':
        onAnalyze();
        break;
      case 'resume':
        void store.runAnalysis(analysis.id);
        break;
      case 'results':
        store.go({ kind: 'project', tab: 'results' }, { analysisId: analysis.id });
        break;
    }
  };

  return (
    <div className="run-controls">
      {controls.map((c) => (
        // A disabled button shows no tooltip in some web views: the title sits on a wrapper.
        <span key={c.action} title={c.title} className="run-control">
          <button type="button" className={`${VARIANT_CLASS[c.variant]} btn-sm`} disabled={c.disabled} onClick={() => act(c.action)}>
            <Icon name={c.icon} size={13} />
            {c.label}
          </button>
        </span>
      ))}
    </div>
  );
}
