// One analysis on the analyses screen: its head with the run controls, the
// progress and the stop and finish banners, and its images as a grid, a
// plate map or a data table. The whole panel, empty or not, is the target
// for dropped files: they join the batch when the analysis takes images,
// else the refusal says why.
import { memo, useCallback, useMemo, useState } from 'react';
import { appStore, deleteStoredImages } from '../../project/appStore';
import type { Analysis } from '../../project/types';
import { CalibrationDialog } from '../../images/components/CalibrationDialog';
import { MetadataTable } from '../../results/components/DataTable';
import { PlateMap } from '../../results/components/PlateMap';
import { ReviewQueueButton } from '../../review/components/ReviewQueueButton';
import { ConfirmDialog, Icon } from '../../shell/components';
import { countImageStatuses, duplicateAnalysis, updateAnalysis } from '../../detection/analysisRecords';
import {
  batchViews,
  canAddImages,
  cancelBody,
  filterImages,
  initialBatchView,
  isRemovable,
  runContext,
  statusFilterButtons,
  type BatchView,
  type StatusFilter,
} from '../../detection/batchPanel';
import { useBatchImport } from './useBatchImport';
import { useSpentCost } from '../../detection/useSpentCost';
import { AnalyzeDialog } from '../../detection/components/AnalyzeDialog';
import { BatchImageCard, BatchImportProgress } from '../../detection/components/BatchPanelCards';
import { RunControls } from '../../detection/components/BatchPanelControls';
import { BatchPanelHead } from '../../detection/components/BatchPanelHead';
import { BatchErrorsBanner, BatchFinishBanner, BatchProgress, BatchStopBanner } from '../../detection/components/BatchPanelStatus';
import { ImageDropZone } from '../../detection/components/ImageDropZone';
import { LockAnalysisDialog } from '../../detection/components/LockAnalysisDialog';
import { pickImageFiles } from '../../detection/components/pickImageFiles';
import { RaiseCapDialog } from '../../detection/components/RaiseCapDialog';
import { useFileDrop } from '../../detection/components/useFileDrop';
import '../../detection/components/batchPanel.css';

export interface BatchPanelProps {
  analysis: Analysis;
  onOpenImage: (imageId: string) => void;
  onOpenQueue: () => void;
  onSelectAnalysis: (id: string) => void;
}

type Dialog = 'analyze' | 'cancel' | 'raiseCap' | 'lock' | 'calibration' | null;

// The plate and the data table render again only when the analysis does:
// opening or closing a dialog, or a run starting, leaves them as they are.
const BatchPlateMap = memo(PlateMap);
const BatchMetadataTable = memo(MetadataTable);

export function BatchPanel({ analysis, onOpenImage, onOpenQueue, onSelectAnalysis }: BatchPanelProps) {
  const projectId = appStore((s) => s.project?.id ?? '');
  // The run's parts this panel shows, each read alone: a change elsewhere in the runner renders nothing here.
  const isRunning = appStore((s) => runContext(s.runner, analysis.id).isRunning);
  const otherRunning = appStore((s) => runContext(s.runner, analysis.id).otherRunning);
  const pauseRequested = appStore((s) => runContext(s.runner, analysis.id).pauseRequested);
  const runWork = appStore((s) => (runContext(s.runner, analysis.id).isRunning ? s.runner.work : undefined));
  const focusView = appStore((s) => s.focus.batchView);
  const [view, setView] = useState<BatchView>(() => initialBatchView(focusView, analysis));
  const [filter, setFilter] = useState<StatusFilter>('all');
  const [dialog, setDialog] = useState<Dialog>(null);
  const spent = useSpentCost(analysis);
  const { progress, addImages } = useBatchImport(analysis.id);
  const addable = canAddImages(analysis, isRunning);
  const { over, handlers } = useFileDrop((sources) => void addImages(sources));
  const counts = countImageStatuses(analysis);
  const hasImages = analysis.images.length > 0;

  const shown = useMemo(() => filterImages(analysis.images, filter), [analysis.images, filter]);
  const filters = statusFilterButtons(analysis.images, filter);

  const openImage = useCallback((imageId: string) => onOpenImage(imageId), [onOpenImage]);
  const removeImage = useCallback(
    (imageId: string) => {
      const project = appStore.getState().project;
      const current = project?.analyses.find((a) => a.id === analysis.id);
      if (!project || !current || current.locked) return;
      updateAnalysis(analysis.id, (a) => ({ ...a, images: a.images.filter((i) => i.id !== imageId) }));
      void deleteStoredImages(project.id, [imageId]);
    },
    [analysis.id],
  );

  const pick = async () => {
    try {
      const sources = await pickImageFiles();
      if (sources.length > 0) await addImages(sources);
    } catch (err) {
      console.error('No se pudo abrir el selector de archivos:', err);
    }
  };

  const duplicate = async () => {
    const id = await duplicateAnalysis(analysis);
    if (id) onSelectAnalysis(id);
  };

  return (
    <div className="panel batch-panel" {...handlers}>
      <BatchPanelHead
        analysis={analysis}
        isRunning={isRunning}
        onCalibrate={() => setDialog('calibration')}
        onDuplicate={() => void duplicate()}
        onLock={() => setDialog('lock')}
      >
        {counts.done > 0 && <ReviewQueueButton analysis={analysis} onOpen={onOpenQueue} />}
        <RunControls
          analysis={analysis}
          isRunning={isRunning}
          otherRunning={otherRunning}
          pauseRequested={pauseRequested}
          onAnalyze={() => setDialog('analyze')}
          onCancel={() => setDialog('cancel')}
        />
      </BatchPanelHead>

      <BatchProgress analysis={analysis} isRunning={isRunning} />
      <BatchStopBanner analysis={analysis} onRaiseCap={() => setDialog('raiseCap')} />
      <BatchFinishBanner analysis={analysis} isRunning={isRunning} />
      <BatchErrorsBanner analysis={analysis} isRunning={isRunning} />

      {!hasImages ? (
        <ImageDropZone
          onSources={(sources) => void addImages(sources)}
          title="Agregar imágenes al lote"
          hint="Arrastrá archivos o carpetas acá, o hacé clic para elegir. PNG, JPG o TIFF; se pueden cargar cientos a la vez."
          style={{ flex: 1 }}
          dropTarget={false}
          busy={progress ? <BatchImportProgress done={progress.done} total={progress.total} /> : undefined}
        >
          <Icon name="upload" size={22} />
        </ImageDropZone>
      ) : (
        <>
          <div className="batch-toolbar">
            <div className="seg" role="group" aria-label="Vista del lote">
              {batchViews.map((v) => (
                <button key={v.key} type="button" title={v.title} aria-pressed={view === v.key} onClick={() => setView(v.key)}>
                  {v.label}
                </button>
              ))}
            </div>
            {view === 'grid' && (
              <div className="seg" role="group" aria-label="Filtrar por estado">
                {filters.map((f) => (
                  <button key={f.key} type="button" aria-pressed={filter === f.key} onClick={() => setFilter(f.key)}>
                    {f.label} <span className="num muted">{f.count}</span>
                  </button>
                ))}
              </div>
            )}
            <span className="batch-head-gap" />
            {progress ? (
              <BatchImportProgress done={progress.done} total={progress.total} inline />
            ) : (
              addable && (
                <button type="button" className="btn btn-sm" onClick={() => void pick()}>
                  <Icon name="plus" size={13} />
                  Agregar imágenes
                </button>
              )
            )}
          </div>
          {view === 'data' && <BatchMetadataTable analysis={analysis} onOpenImage={openImage} />}
          {view === 'plate' && <BatchPlateMap analysis={analysis} onOpenImage={openImage} />}
          {view === 'grid' &&
            (shown.length === 0 ? (
              <div className="batch-none muted">No hay imágenes con este estado.</div>
            ) : (
              <div className="batch-grid scroll">
                {shown.map((image) => (
                  <BatchImageCard
                    key={image.id}
                    projectId={projectId}
                    image={image}
                    removable={isRemovable(image, addable)}
                    work={runWork?.[image.id]}
                    onOpen={openImage}
                    onRemove={removeImage}
                  />
                ))}
              </div>
            ))}
        </>
      )}

      {over && (
        <div className="batch-drop-overlay" aria-hidden="true">
          {addable ? 'Soltá las imágenes para agregarlas al lote' : 'Este análisis no admite más imágenes'}
        </div>
      )}

      {dialog === 'analyze' && (
        <AnalyzeDialog
          analysis={analysis}
          onConfirm={() => void appStore.getState().runAnalysis(analysis.id)}
          onClose={() => setDialog(null)}
        />
      )}
      {dialog === 'cancel' && (
        <ConfirmDialog
          danger
          title="Cancelar el análisis"
          body={cancelBody(counts.done)}
          confirmLabel="Cancelar análisis"
          onConfirm={() => appStore.getState().requestCancel()}
          onClose={() => setDialog(null)}
        />
      )}
      {dialog === 'raiseCap' && <RaiseCapDialog analysis={analysis} spent={spent} onClose={() => setDialog(null)} />}
      {dialog === 'lock' && <LockAnalysisDialog analysis={analysis} onClose={() => setDialog(null)} />}
      {dialog === 'calibration' && (
        <CalibrationDialog
          image={analysis.images[0] ?? null}
          scope={{ kind: 'analysis', analysisId: analysis.id }}
          onClose={() => setDialog(null)}
        />
      )}
    </div>
  );
}
