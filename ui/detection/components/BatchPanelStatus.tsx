// The state lines under a batch's head: the progress of a running or paused
// run with its time, tokens and money, the banner of a run that stopped for
// a reason, and the summary of a finished analysis.
import { useEffect, useState } from 'react';
import { appStore } from '../../project/appStore';
import type { Analysis } from '../../project/types';
import { formatUsd } from '../../project/prices';
import { Icon } from '../../shell/components';
import { formatDuration, formatInt, pluralize } from '../../shell/format';
import { countImageStatuses } from '../analysisRecords';
import {
  elapsedMs,
  finishBanner,
  finishCounts,
  firstErrorText,
  imageFailures,
  progressNote,
  progressShare,
  retryWaitText,
  showsProgress,
  stopBanner,
  tileProgressText,
} from '../batchPanel';
import { firstIssueText, imagesWithIssues, issuesCountText } from '../imageIssues';
import { useNow } from '../useNow';
import { useSpentCost } from '../useSpentCost';

const COST_TITLE = 'Costo estimado con los precios de Configuración';

/** The run time shown: the stored duration plus the time since this panel saw the run start. */
function useElapsed(analysis: Analysis, isRunning: boolean): number {
  const [since, setSince] = useState<number | null>(() => (isRunning ? Date.now() : null));
  useEffect(() => {
    setSince(isRunning ? Date.now() : null);
  }, [isRunning]);
  const now = useNow(isRunning);
  return elapsedMs(analysis.durationMs, isRunning ? since : null, now);
}

export function BatchProgress({ analysis, isRunning }: { analysis: Analysis; isRunning: boolean }) {
  const runner = appStore((s) => s.runner);
  const spent = useSpentCost(analysis);
  const elapsed = useElapsed(analysis, isRunning);
  const now = useNow(isRunning);
  if (!showsProgress(analysis, isRunning)) return null;
  const counts = countImageStatuses(analysis);
  const paused = analysis.status === 'paused' && !isRunning;
  const tokens = (analysis.usage?.inputTokens ?? 0) + (analysis.usage?.outputTokens ?? 0);
  const cap = analysis.costCapUsd;
  const capReached = cap !== undefined && cap > 0 && spent >= cap;
  const local = (analysis.mode ?? 'cloud') === 'local';
  const note = progressNote(analysis, runner, isRunning);
  const work = isRunning ? runner.work : undefined;
  const tiles = tileProgressText(analysis, work);
  // The clock ticks each second; read it afresh so a new wait is not counted from a stale second.
  const retry = retryWaitText(analysis, work, Math.max(now, Date.now()));
  return (
    <div className="batch-progress">
      <div className={paused ? 'progress batch-bar paused' : 'progress batch-bar'}>
        <div style={{ width: `${progressShare(analysis, work) * 100}%` }} />
      </div>
      <div className="batch-progress-line muted">
        <span>
          <strong className="num">{formatInt(counts.done + counts.error)}</strong> / {pluralize(analysis.images.length, 'imagen', 'imágenes')}
        </span>
        <span className="num">{formatDuration(elapsed)}</span>
        {analysis.usage && tokens > 0 && <span className="num">{pluralize(tokens, 'token', 'tokens')}</span>}
        {!local && (
          <span className={capReached ? 'num batch-cost cap-reached' : 'num batch-cost'} title={COST_TITLE}>
            {formatUsd(spent)}
            {cap !== undefined && cap > 0 && <> de {formatUsd(cap)}</>}
          </span>
        )}
        {note && <span className="batch-progress-note">{note}</span>}
      </div>
      {(tiles || retry) && (
        <div className="batch-progress-work" role="status">
          {tiles && <span className="num">{tiles}</span>}
          {retry && (
            <span className="batch-retry num">
              <Icon name="refresh" size={13} />
              {retry}
            </span>
          )}
        </div>
      )}
    </div>
  );
}

export function BatchStopBanner({ analysis, onRaiseCap }: { analysis: Analysis; onRaiseCap: () => void }) {
  const runner = appStore((s) => s.runner);
  const banner = stopBanner(runner, analysis.id);
  if (!banner) return null;
  return (
    <div className="banner danger" role="alert">
      <Icon name={banner.icon} size={14} className="banner-icon" />
      <div className="banner-text">
        <strong>El análisis se pausó.</strong> <span className="muted">{banner.message}</span>
      </div>
      {banner.action && (
        <div className="banner-actions">
          {banner.action === 'raiseCap' && (
            <button type="button" className="btn btn-sm" onClick={onRaiseCap}>
              Subir tope y reanudar
            </button>
          )}
          {banner.action === 'reviewKey' && (
            <button type="button" className="btn btn-sm" onClick={() => appStore.getState().go({ kind: 'settings', from: 'project' })}>
              Revisar clave
            </button>
          )}
        </div>
      )}
    </div>
  );
}

export function BatchFinishBanner({ analysis, isRunning }: { analysis: Analysis; isRunning: boolean }) {
  const spent = useSpentCost(analysis);
  if (analysis.status !== 'done' || isRunning) return null;
  const { cells, done, errors } = finishCounts(analysis);
  const banner = finishBanner(analysis);
  const firstError = firstErrorText(imageFailures(analysis));
  const issues = imagesWithIssues(analysis.images);
  const firstIssue = firstIssueText(issues);
  const local = (analysis.mode ?? 'cloud') === 'local';
  const duration = analysis.durationMs !== undefined && analysis.durationMs > 0 ? formatDuration(analysis.durationMs) : null;
  const errorsText = pluralize(errors, 'imagen con error', 'imágenes con error');
  return (
    <div className={`banner ${banner.kind}`} role={banner.kind === 'info' ? 'status' : 'alert'}>
      <Icon name={banner.icon} size={14} className="banner-icon" />
      <div className="banner-text">
        <strong>{banner.lead}</strong>{' '}
        {banner.kind === 'danger' ? errorsText : <>{pluralize(cells, 'célula', 'células')} en {pluralize(done, 'imagen', 'imágenes')}</>}
        {duration && <> · {duration}</>}
        {!local && spent > 0 && <> · {formatUsd(spent)}</>}
        {errors > 0 && banner.kind !== 'danger' && (
          <>
            {' · '}
            <span className="danger-text">{errorsText}</span>
          </>
        )}
        {issues.count > 0 && (
          <>
            {' · '}
            <strong>{issuesCountText(issues.count)}</strong>
          </>
        )}
        {firstError && <div className="muted batch-first-error">{firstError}</div>}
        {firstIssue && <div className="muted batch-first-error">{firstIssue}</div>}
      </div>
      {banner.kind !== 'danger' && (
        <div className="banner-actions">
          <button
            type="button"
            className="btn btn-primary btn-sm"
            onClick={() => appStore.getState().go({ kind: 'project', tab: 'results' }, { analysisId: analysis.id })}
          >
            Ver resultados
          </button>
        </div>
      )}
    </div>
  );
}

/** Paused or cancelled with failed images: how many, and the first reason. */
export function BatchErrorsBanner({ analysis, isRunning }: { analysis: Analysis; isRunning: boolean }) {
  if (isRunning || (analysis.status !== 'paused' && analysis.status !== 'cancelled')) return null;
  const failures = imageFailures(analysis);
  if (failures.count === 0) return null;
  const firstError = firstErrorText(failures);
  return (
    <div className="banner warn" role="alert">
      <Icon name="warning" size={14} className="banner-icon" />
      <div className="banner-text">
        <strong>{pluralize(failures.count, 'imagen con error', 'imágenes con error')}.</strong>
        {firstError && <> <span className="muted">{firstError}</span></>}
      </div>
    </div>
  );
}
