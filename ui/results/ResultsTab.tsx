// The project's "Resultados" tab: the analysis picker, banners of an
// unfinished run and the results of the chosen analysis, computed again
// whenever the analysis or the project's labels change so that a running
// analysis is followed live.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { appStore } from '../project/appStore';
import { EmptyState, Icon } from '../shell/components';
import { analysisStats } from '../project/metrics';
import { offeredAnalyses, resolveCompared, resolveSelection, unfinishedBannerText } from './resultsTab';
import { AnalysisPicker } from './components/ResultsAnalysisPicker';
import { ResultsBody } from './components/ResultsBody';
import { AnalysisComparison } from './components/AbComparison';
import { ResultsExportButton } from './components/ExportMenuButton';
import './components/results.css';

export function ResultsTab() {
  const project = appStore((s) => s.project);
  // Only a focus meant for this tab is consumed here: one left for the
  // analyses tab on the way out belongs to that tab.
  const focusAnalysisId = appStore((s) => (s.view.kind === 'project' && s.view.tab === 'results' ? s.focus.analysisId : undefined));
  const [chosenId, setChosenId] = useState<string | null>(null);
  const [chosenBId, setChosenBId] = useState<string | null>(null);
  const [comparing, setComparing] = useState(false);

  // A focus naming an analysis selects it once; clearing it keeps a later
  // change of the picker from being overridden.
  useEffect(() => {
    if (!focusAnalysisId) return;
    setChosenId(focusAnalysisId);
    appStore.getState().clearFocus();
  }, [focusAnalysisId]);

  const offered = useMemo(() => offeredAnalyses(project?.analyses ?? []), [project?.analyses]);
  const analysis = resolveSelection(offered, focusAnalysisId ?? chosenId);
  const labels = project?.labels;
  const stats = useMemo(() => (analysis && labels ? analysisStats(analysis, labels) : null), [analysis, labels]);
  const canCompare = offered.length > 1;
  const other = comparing && canCompare ? resolveCompared(offered, analysis?.id, chosenBId) : undefined;
  const statsB = useMemo(() => (other && labels ? analysisStats(other, labels) : null), [other, labels]);
  const analysisId = analysis?.id;
  const openImage = useCallback(
    (imageId: string) => {
      if (analysisId) appStore.getState().go({ kind: 'project', tab: 'analysis' }, { analysisId, imageId });
    },
    [analysisId],
  );

  if (!analysis || !stats) {
    return (
      <div className="results-tab">
        <div className="results-head">
          <h1 className="results-title">Resultados</h1>
        </div>
        <EmptyState
          icon="results"
          title="Todavía no hay resultados"
          body="Cuando un análisis termine de procesar imágenes, acá vas a ver el conteo por etiqueta, la calidad de las detecciones y la trazabilidad."
          action={
            <button type="button" className="btn btn-primary" onClick={() => appStore.getState().go({ kind: 'project', tab: 'analysis' })}>
              Ir a Análisis
            </button>
          }
        />
      </div>
    );
  }

  const unfinished = unfinishedBannerText(analysis.status, stats.pendingCount);
  return (
    <div className="results-tab">
      <div className="results-head">
        <h1 className="results-title">Resultados</h1>
        <span className="results-gap" />
        {canCompare && (
          <button type="button" className="btn" aria-pressed={comparing} onClick={() => setComparing((c) => !c)}>
            <Icon name="compare" size={14} /> {comparing ? 'Salir de la comparación' : 'Comparar con otro análisis'}
          </button>
        )}
        {project && <ResultsExportButton project={project} statistics={stats} />}
      </div>
      <div className="results-pickers">
        <AnalysisPicker analyses={offered} value={analysis} onChange={setChosenId} prefix={other ? 'A' : undefined} excludeId={other?.id} />
        {other && (
          <>
            <span className="muted">vs</span>
            <AnalysisPicker analyses={offered} value={other} onChange={setChosenBId} prefix="B" excludeId={analysis.id} />
          </>
        )}
      </div>
      {analysis.status === 'running' && (
        <div className="banner info results-banner">
          <span className="spinner" aria-hidden="true" />
          <span className="banner-text">Análisis en curso: los números se actualizan a medida que avanza.</span>
        </div>
      )}
      {unfinished && (
        <div className="banner warn results-banner">
          <Icon name="warning" size={14} className="banner-icon" />
          <span className="banner-text">{unfinished}</span>
          {analysis.status === 'paused' && (
            <span className="banner-actions">
              <button
                type="button"
                className="btn btn-sm"
                onClick={() => appStore.getState().go({ kind: 'project', tab: 'analysis' }, { analysisId: analysis.id })}
              >
                Ir al análisis
              </button>
            </span>
          )}
        </div>
      )}
      {other && statsB ? <AnalysisComparison a={stats} b={statsB} /> : <ResultsBody stats={stats} onOpenImage={openImage} />}
    </div>
  );
}
