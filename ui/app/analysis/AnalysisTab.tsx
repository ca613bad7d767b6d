// The "Análisis" tab: the history of the project's analyses on the left and
// the selected batch on the right. Opening an image switches the whole tab
// to the image editor, opening the review queue to the queue; a focus from another screen selects an analysis and
// possibly one of its images.
import { startTransition, useCallback, useEffect, useRef, useState } from 'react';
import { appStore } from '../../project/appStore';
import { EmptyState, Icon } from '../../shell/components';
import { AnalysisImageEditor, editorCanvasSide } from '../../review/ImageEditor';
import { lastCanvasPixels, noteCanvasPixels } from '../../images/screenVersion';
import { prepareStoredPicture } from '../../images/usePictureLayer';
import { ConfidenceReviewQueue } from '../../review/ReviewQueue';
import { defaultAnalysisId, newAnalysis } from '../../detection/batchPanel';
import { AnalysisHistoryPanel } from '../../detection/components/AnalysisHistoryPanel';
import { BatchPanel } from './BatchPanel';
import '../../detection/components/batchPanel.css';

const EMPTY_BODY = 'Un análisis es un lote de fotos que la IA detecta y cuenta con el prompt y los ejemplos de este proyecto.';

const NO_ANALYSES: never[] = [];

export function AnalysisTab() {
  // Only what the tab picks by: a run's progress renders the panels that show it, not the tab.
  const hasProject = appStore((s) => s.project !== null);
  const analyses = appStore((s) => s.project?.analyses ?? NO_ANALYSES);
  const runningId = appStore((s) => (s.runner.active ? s.runner.analysisId : null));
  const focus = appStore((s) => s.focus);
  const runner = { active: runningId !== null, analysisId: runningId };
  const [selectedId, setSelectedId] = useState<string | null>(() => focus.analysisId ?? defaultAnalysisId(analyses, runner));
  const [imageId, setImageId] = useState<string | null>(() => (focus.analysisId ? (focus.imageId ?? null) : null));
  const [queueOpen, setQueueOpen] = useState(false);
  const [preselect, setPreselect] = useState<string | null>(null);

  // Navigation from another screen: select its analysis and image, then consume the focus.
  useEffect(() => {
    if (!focus.analysisId) return;
    setSelectedId(focus.analysisId);
    setImageId(focus.imageId ?? null);
    setPreselect(null);
    setQueueOpen(false);
    appStore.getState().clearFocus();
  }, [focus]);

  const selected = analyses.find((a) => a.id === selectedId);
  const fallbackId = selected ? null : defaultAnalysisId(analyses, runner);
  // A deleted selection falls back to the running or newest analysis.
  useEffect(() => {
    if (selectedId !== null && !selected) {
      setSelectedId(fallbackId);
      setImageId(null);
      setQueueOpen(false);
    }
  }, [selectedId, selected, fallbackId]);

  // The same functions on every render, so the history and the batch skip what did not change.
  const select = useCallback((id: string) => {
    setSelectedId(id);
    setImageId(null);
    setPreselect(null);
    setQueueOpen(false);
  }, []);

  const create = useCallback(() => {
    const fresh = newAnalysis(appStore.getState().project?.analyses ?? []);
    appStore.getState().updateProject((p) => ({ ...p, analyses: [...p.analyses, fresh] }));
    select(fresh.id);
  }, [select]);

  // Opening an image. Before any canvas has been laid out, the size the
  // editor's will have (from the tab's box, laid out already) is told at
  // once, so that the picture's canvas-size version is read, and decoded by
  // a worker, while the editor is still being made. The editor is made as a
  // transition: React makes its parts in short slices between which the page
  // stays responsive, rather than in one long task that begins with the
  // click (its first opening runs much code for the first time); the grid
  // shows until the editor is ready.
  const tabRef = useRef<HTMLDivElement | null>(null);
  const openImage = useCallback((id: string) => {
    const tab = tabRef.current;
    if (tab && lastCanvasPixels() === 0) {
      const box = tab.getBoundingClientRect();
      noteCanvasPixels(editorCanvasSide(box) * (window.devicePixelRatio || 1));
    }
    const projectId = appStore.getState().project?.id;
    if (projectId) prepareStoredPicture(projectId, id);
    startTransition(() => {
      setPreselect(null);
      setImageId(id);
    });
  }, []);
  const openQueue = useCallback(() => setQueueOpen(true), []);

  if (!hasProject) return null;
  const analysis = selected ?? analyses.find((a) => a.id === fallbackId);
  const image = analysis && imageId ? analysis.images.find((i) => i.id === imageId) : undefined;

  if (analysis && image) {
    return (
      <div className="analysis-tab-full">
        <AnalysisImageEditor
          key={analysis.id}
          analysis={analysis}
          image={image}
          initialSelectedId={preselect}
          onBack={() => {
            setImageId(null);
            setPreselect(null);
          }}
          onNavigate={(id) => {
            setImageId(id);
            setPreselect(null);
          }}
        />
      </div>
    );
  }

  if (analysis && queueOpen) {
    return (
      <div className="analysis-tab-full">
        <ConfidenceReviewQueue
          key={analysis.id}
          analysis={analysis}
          onBack={() => setQueueOpen(false)}
          onOpenImage={(id, detectionId) => {
            setPreselect(detectionId);
            setImageId(id);
          }}
        />
      </div>
    );
  }

  return (
    <div className="analysis-tab" ref={tabRef}>
      <h1>Análisis</h1>
      <div className="analysis-tab-grid">
        <AnalysisHistoryPanel selectedId={analysis?.id ?? null} onSelect={select} onCreate={create} />
        {analysis ? (
          <BatchPanel key={analysis.id} analysis={analysis} onOpenImage={openImage} onOpenQueue={openQueue} onSelectAnalysis={select} />
        ) : (
          <div className="panel analysis-empty">
            <EmptyState
              icon="analysis"
              title={analyses.length > 0 ? 'Elegí un análisis' : 'Todavía no hay análisis'}
              body={EMPTY_BODY}
              action={
                <button type="button" className="btn btn-primary" onClick={create}>
                  <Icon name="plus" size={14} />
                  Nuevo análisis
                </button>
              }
            />
          </div>
        )}
      </div>
    </div>
  );
}
