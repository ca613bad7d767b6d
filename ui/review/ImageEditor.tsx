// The analysis image editor: the user corrects the detections of one
// analysed image (select, move, resize, draw, relabel, delete, restore,
// undo, redo, copy and paste) and sends the corrected image to training.
// Every correction goes through the one detection edit path, so each user
// action is one undo step with its audit entries, and a locked analysis
// takes none. The analyses screen opens it for one image of one analysis.
import { startTransition, useCallback, useEffect, useMemo, useState, type ReactNode } from 'react';
import { appStore } from '../project/appStore';
import { makeId } from '../project/model';
import type { Analysis, AnalysisImage, Box, Detection, Label, Shape } from '../project/types';
import {
  analysisLabels,
  applyDetectionEdit,
  canRedoDetections,
  canUndoDetections,
  liveDetections,
  redoDetectionEdit,
  undoDetectionEdit,
} from '../detection/analysisRecords';
import { useStoredPicture } from '../images/useStoredImageUrl';
import { effectivePixelSize } from '../images/calibration';
import { placePopover, type ScreenRect, type Size } from '../images/canvasView';
import { ImageCanvas } from '../images/components/ImageCanvas';
import { useDisplayFilter } from '../images/useDisplayFilter';
import { useIsNarrow } from '../images/useIsNarrow';
import {
  addDetection,
  commitBox,
  countCorrections,
  countDeleted,
  deleteDetection,
  detectionCanvasShapes,
  marksToCopy,
  navigableImages,
  neighbourImageId,
  pasteDetections,
  referenceNeedsCompleting,
  relabelDetection,
  REFERENCE_INCOMPLETE_TEXT,
  restoreAll,
  type DetectionEdit,
} from './editorEdits';
import { type EditorKeyAction, type EditorTool } from './editorKeys';
import { useEditorKeys } from './useEditorKeys';
import { useEditorSend } from './useEditorSend';
import { labelPickerSize } from './labelPicker';
import { copiedText, copyMarks, pastedText, resolvePaste } from './marksClipboard';
import { EditorBanner, EditorNavigator } from './components/EditorBanner';
import { useEditorChamber } from './components/EditorChamber';
import { ReferenceBanner } from './components/ReferenceBanner';
import { ReferenceCountPanel } from './components/ReferenceCountPanel';
import { cellTagsShown, chamberCells, chamberTakesClicks, TAG_LIMIT } from './chamber';
import { setReferenceComplete } from './referenceMarks';
import { takeQueueJustStarted } from './referenceQueue';
import { useReferenceEditing } from './useReferenceEditing';
import { useBoxSize } from './useBoxSize';
import { fullscreenFitInsets } from './quickCount';
import { useEditorCounter } from './components/EditorCounter';
import { EditorSidePanel } from './components/EditorSidePanel';
import { EditorToolbar, type EditorModeButton } from './components/EditorToolbar';
import { ShapeLabelPicker } from './components/ShapeLabelPicker';
import './components/Editor.css';

/** Toolbars narrower than this are compact. */
export const COMPACT_EDITOR_PX = 820;
/** The calibration chip shows from this canvas-panel width. */
export const CHIP_EDITOR_PX = 1060;

/** The side panel's column and the gap before it, and the toolbar above the canvas (Editor.css, Toolbar.css). */
const SIDE_COLUMN_PX = 268 + 12;
const TOOLBAR_PX = 37;

/**
 * The longer side (CSS pixels) the editor's canvas will have in a box of
 * `size`: what the screen that opens the editor tells before the canvas is
 * laid out, so that the picture's first read need not wait for that.
 */
export function editorCanvasSide(size: Size): number {
  return Math.max(size.width - SIDE_COLUMN_PX, size.height - TOOLBAR_PX, 0);
}

export const NEW_LABEL_REFUSED = 'Las etiquetas nuevas se crean en Entrenamiento. Elegí una existente.';

export interface AnalysisImageEditorProps {
  analysis: Analysis;
  image: AnalysisImage;
  /** Back to the batch. */
  onBack: () => void;
  onNavigate: (imageId: string) => void;
  /** A detection to select, given when opened from the review queue. */
  initialSelectedId?: string | null;
}

interface PendingShape {
  id: string;
  box: Box;
  shape: Shape;
}

/** The current detections of an image of the open project, none when gone. */
function currentDetections(analysisId: string, imageId: string): Detection[] | undefined {
  const analysis = appStore.getState().project?.analyses.find((a) => a.id === analysisId);
  return analysis?.images.find((i) => i.id === imageId)?.detections;
}

/** Runs one correction through the detection edit path; answers whether it was made. */
function runEdit(analysisId: string, imageId: string, op: (list: Detection[]) => DetectionEdit): boolean {
  const current = currentDetections(analysisId, imageId);
  if (!current) return false;
  const edit = op(current);
  if (edit.detections === current) return false;
  return applyDetectionEdit(analysisId, imageId, (list) => (list === current ? edit.detections : list), edit.audit);
}

export function AnalysisImageEditor(props: AnalysisImageEditorProps) {
  const { onBack, onNavigate, initialSelectedId = null } = props;
  const project = appStore((s) => s.project);
  const runActive = appStore((s) => s.runner.active);
  // The store's copies, so every edit shows at once; the props until then.
  const analysis = project?.analyses.find((a) => a.id === props.analysis.id) ?? props.analysis;
  const image = analysis.images.find((i) => i.id === props.image.id) ?? props.image;
  const analysisId = analysis.id;
  const imageId = image.id;
  // Made again only when a label list changes, not at every change of the
  // project (an edit, a save): the marks, counts and rows built from it
  // then stay as they are.
  const labelsSnapshot = analysis.labelsSnapshot;
  const projectLabels = project?.labels;
  const labels = useMemo(
    () => (projectLabels ? analysisLabels({ labelsSnapshot }, { labels: projectLabels }) : (labelsSnapshot ?? [])),
    [labelsSnapshot, projectLabels],
  );
  const live = useMemo(() => liveDetections(image), [image]);
  const locked = analysis.locked !== undefined;
  const [referenceMode, setReferenceMode] = useState(false);
  const editingAllowed = referenceMode || !locked;

  const [tool, setTool] = useState<EditorTool>('select');
  const [selectedId, setSelectedId] = useState<string | null>(initialSelectedId);
  const [pending, setPending] = useState<PendingShape | null>(null);
  const [activeChoice, setActiveChoice] = useState<string | null>(null);
  const [fullscreen, setFullscreen] = useState(false);
  const [byConfidence, setByConfidence] = useState(false);
  const [toolbarRef, compact] = useIsNarrow<HTMLDivElement>(COMPACT_EDITOR_PX);
  const [panelRef, narrowPanel] = useIsNarrow<HTMLDivElement>(CHIP_EDITOR_PX);
  // The display version first; the whole picture once the view is zoomed in past it.
  const picture = useStoredPicture(project?.id, imageId);
  const imageUrl = picture.preview ?? picture.src;
  const display = useDisplayFilter();
  // The editor comes in two steps, each laid out in a frame of its own: its
  // frame, toolbar and list first, the canvas (picture and marks) next.
  const [canvasMounted, setCanvasMounted] = useState(false);
  useEffect(() => startTransition(() => setCanvasMounted(true)), []);

  // A change of image selects the detection passed in and drops a waiting shape.
  const [shownImage, setShownImage] = useState(imageId);
  if (shownImage !== imageId) {
    setShownImage(imageId);
    setSelectedId(initialSelectedId);
    setPending(null);
  }

  const activeLabel: Label | null = labels.find((l) => l.id === activeChoice) ?? labels[0] ?? null;
  const activeLabelId = activeLabel?.id ?? null;
  const navigable = navigableImages(analysis.images);
  const position = navigable.findIndex((i) => i.id === imageId) + 1;
  const toast = appStore.getState().toast;
  const um = effectivePixelSize(image, project);

  // Reference mode comes on when a validation queue was just started, at
  // opening and at each change of image.
  useEffect(() => {
    if (takeQueueJustStarted()) setReferenceMode(true);
  }, [imageId]);

  const reference = useReferenceEditing(analysis, image, labels);
  const edit = (op: (list: Detection[]) => DetectionEdit) => !locked && runEdit(analysisId, imageId, op);

  // What the editing gestures act on: the reference marks in reference
  // mode, else the detections (never on a locked analysis).
  const target = referenceMode
    ? {
        items: reference.marks as readonly { id: string; labelId: string }[],
        add: (box: Box, shape: Shape, labelId: string) => reference.add(box, shape, labelId),
        relabel: (id: string, labelId: string) => reference.relabel(id, labelId),
        remove: (id: string) => reference.remove(id),
        commit: (id: string, box: Box) => reference.commit(id, box),
        undo: () => reference.undo(),
        redo: () => reference.redo(),
        canUndo: reference.canUndo,
        canRedo: reference.canRedo,
      }
    : {
        items: live as readonly { id: string; labelId: string }[],
        add: (box: Box, shape: Shape, labelId: string) => edit((list) => addDetection(list, makeId('d_'), box, shape, labelId, labels)),
        relabel: (id: string, labelId: string) => edit((list) => relabelDetection(list, id, labelId, labels)),
        remove: (id: string) => edit((list) => deleteDetection(list, id, labels)),
        commit: (id: string, box: Box) => edit((list) => commitBox(list, id, box, labels)),
        undo: () => !locked && undoDetectionEdit(analysisId, imageId),
        redo: () => !locked && redoDetectionEdit(analysisId, imageId),
        canUndo: !locked && canUndoDetections(analysisId, imageId),
        canRedo: !locked && canRedoDetections(analysisId, imageId),
      };
  const selected = target.items.find((d) => d.id === selectedId) ?? null;

  const addShape = (box: Box, shape: Shape, labelId: string) => {
    if (editingAllowed) target.add(box, shape, labelId);
    setActiveChoice(labelId);
    setPending(null);
  };

  /** A label row, tally row or digit: relabels the selection, else makes the label active. */
  const applyLabel = (label: Label) => {
    if (!editingAllowed) return;
    if (selected) target.relabel(selected.id, label.id);
    else setActiveChoice(label.id);
  };

  const deleteSelected = () => {
    if (!selected || !editingAllowed) return;
    target.remove(selected.id);
    setSelectedId(null);
  };

  const toggleReference = () => {
    setSelectedId(null);
    setPending(null);
    setReferenceMode(!referenceMode);
    if (!referenceMode) return;
    const current = appStore.getState().project?.analyses.find((a) => a.id === analysisId)?.images.find((i) => i.id === imageId);
    if (current && referenceNeedsCompleting(current)) {
      // The marks are read when the action runs, not now.
      toast(REFERENCE_INCOMPLETE_TEXT, 'info', { label: 'Marcar completa', run: () => setReferenceComplete(analysisId, imageId, true) });
    }
  };

  const leaveFullscreen = useCallback(() => setFullscreen(false), []);
  // Stable, so the list's rows are not made again for each render of the editor.
  const selectFromList = useCallback(
    (id: string) => {
      setSelectedId(id);
      if (!locked) setTool('select');
    },
    [locked],
  );
  const counter = useEditorCounter({
    project,
    image,
    labels,
    live,
    counted: target.items,
    tallyTitle: referenceMode ? 'Conteo de referencia' : 'Conteo',
    umPerPixel: um,
    editingAllowed,
    activeLabelId,
    onActiveLabel: setActiveChoice,
    onStart: () => {
      setPending(null);
      setSelectedId(null);
      setFullscreen(true);
    },
    onEnd: leaveFullscreen,
    onAdd: (box, labelId) => target.add(box, 'ellipse', labelId),
    onRelabel: (id, labelId) => target.relabel(id, labelId),
    onRemove: (id) => {
      target.remove(id);
      if (id === selectedId) setSelectedId(null);
    },
    onTallyPick: (label) => applyLabel(label),
    highlightedLabelId: selected?.labelId ?? activeLabelId,
  });

  const canvasTool = counter.counting ? 'point' : editingAllowed ? tool : 'view';
  // The grid's own presses never take a counting click: while a counter or
  // the reference count is open the overlay lets every press through.
  const chamber = useEditorChamber({
    analysis,
    image,
    labels,
    locked,
    umPerPixel: um,
    takesClicks: chamberTakesClicks({ locked, canvasTool, counting: counter.counting, referenceMode }),
    cells: chamberCells(image, referenceMode),
  });

  const modes: EditorModeButton[] = [
    {
      id: 'chamber',
      text: 'Neubauer',
      keyHint: 'N',
      icon: 'table',
      title: 'Cámara de Neubauer: cuadrícula, concentración y viabilidad (N)',
      pressed: chamber.shown,
      onToggle: chamber.toggle,
    },
    {
      id: 'reference',
      text: 'Referencia',
      keyHint: 'M',
      icon: 'compare',
      title: 'Conteo de referencia: marcá a mano todas las células sin ver la IA, para medir su precisión (M)',
      pressed: referenceMode,
      onToggle: toggleReference,
    },
    {
      id: 'counter',
      text: 'Contador rápido',
      keyHint: 'P',
      icon: 'tally',
      title: editingAllowed
        ? 'Contador rápido: elegís hasta 4 estados y cada clic marca una célula, sin dibujarla (P)'
        : 'Análisis bloqueado: el contador rápido solo funciona en el conteo de referencia (M)',
      pressed: counter.counting,
      disabled: !editingAllowed,
      onToggle: counter.toggle,
    },
  ];

  const undo = () => {
    if (pending) {
      setPending(null);
      return;
    }
    if (target.undo()) setSelectedId(null);
  };

  const redo = () => {
    if (target.redo()) setSelectedId(null);
  };

  const copy = () => {
    if (referenceMode || live.length === 0) return;
    const marks = marksToCopy(live, selectedId, labels);
    copyMarks(marks);
    toast(copiedText(marks.length), 'ok');
  };

  const paste = () => {
    if (referenceMode || locked) return;
    const { items, skipped } = resolvePaste(labels);
    if (items.length === 0) {
      if (skipped.length > 0) toast(pastedText(0, skipped), 'error');
      return;
    }
    edit((list) => pasteDetections(list, items, () => makeId('d_')));
    toast(pastedText(items.length, skipped), skipped.length > 0 ? 'info' : 'ok');
  };

  const navigate = (step: -1 | 1) => {
    const next = neighbourImageId(analysis.images, imageId, step);
    if (next) onNavigate(next);
  };
  const { sending, send } = useEditorSend(analysisId, imageId, image.name);

  const run = (action: EditorKeyAction) => {
    switch (action.kind) {
      case 'undo':
        return undo();
      case 'redo':
        return redo();
      case 'copy':
        return copy();
      case 'paste':
        return paste();
      case 'deselect':
        return setSelectedId(null);
      case 'navigate':
        return navigate(action.step);
      case 'tool':
        return setTool(action.tool);
      case 'delete':
        return deleteSelected();
      case 'digit': {
        const label = labels[action.index];
        if (label) applyLabel(label);
        return;
      }
      case 'startCounter':
        return counter.start();
      case 'toggleNeubauer':
        return chamber.toggle();
      case 'toggleReference':
        return toggleReference();
    }
  };
  useEditorKeys({ pending: pending !== null, editingAllowed, counting: counter.counting, hasSelection: selected !== null }, run);

  // Numbered only where the canvas can show the numbers.
  const detectionShapes = useMemo(() => detectionCanvasShapes(live, labels, live.length < TAG_LIMIT), [live, labels]);
  const corrections = useMemo(() => countCorrections(image.detections), [image.detections]);
  const deletedCount = useMemo(() => countDeleted(image.detections), [image.detections]);
  const shapes = referenceMode ? reference.shapes : detectionShapes;

  const onDrawStart = () => {
    if (pending && activeLabelId) addShape(pending.box, pending.shape, activeLabelId);
    setSelectedId(null);
  };

  const renderPicker = (rect: ScreenRect, container: Size): ReactNode => {
    if (!pending) return null;
    const place = placePopover(rect, container, { width: labelPickerSize.w, height: labelPickerSize.h });
    return (
      <ShapeLabelPicker
        key={pending.id}
        labels={labels}
        activeLabelId={activeLabelId}
        position={place}
        allowComment={false}
        onPick={(labelId) => addShape(pending.box, pending.shape, labelId)}
        onCreate={() => toast(NEW_LABEL_REFUSED, 'error')}
        onCancel={() => setPending(null)}
      />
    );
  };

  const banner = (floating: boolean) =>
    referenceMode ? (
      <ReferenceBanner locked={locked} floating={floating} />
    ) : (
    <EditorBanner
      analysis={analysis}
      image={image}
      runActive={runActive}
      floating={floating}
      onRetry={() => void appStore.getState().runAnalysis(analysisId, { retryImageId: imageId })}
    />
    );

  const activePosition = activeLabel ? labels.indexOf(activeLabel) + 1 : 0;
  // In full screen the banner floats at the top-left and the tally on the
  // right: the fitted image is kept clear of both.
  const [bannerRef, bannerBox] = useBoxSize();

  return (
    <div className="editor">
      <div className="panel editor-canvas-panel" ref={panelRef}>
        <div ref={toolbarRef}>
          <EditorToolbar
            compact={compact}
            wide={!narrowPanel}
            analysisId={analysisId}
            image={image}
            imageUrl={imageUrl}
            onBack={onBack}
            editingAllowed={editingAllowed}
            tool={tool}
            onTool={setTool}
            canDelete={editingAllowed && selected !== null}
            onDelete={deleteSelected}
            canUndo={editingAllowed && (pending !== null || target.canUndo)}
            onUndo={undo}
            canRedo={target.canRedo}
            onRedo={redo}
            canCopy={!referenceMode && live.length > 0}
            onCopy={copy}
            modes={modes}
            activeLabel={activeLabel}
            activePosition={activePosition}
          />
        </div>
        {!fullscreen && banner(false)}
        <div className="editor-canvas">
          {display.defs}
          {canvasMounted ? (
            <ImageCanvas
              src={picture.src}
              screen={picture.screen}
              preview={picture.preview}
              onWantFull={picture.wantFull}
              imgW={image.width}
              imgH={image.height}
              shapes={shapes}
              showTags={cellTagsShown(shapes.length, chamber.shown)}
              tool={canvasTool}
              selectedId={selectedId}
              onSelect={(id) => setSelectedId(id)}
              onCreate={(box, shape) => {
                setSelectedId(null);
                setPending({ id: makeId('pend_'), box, shape });
              }}
              onCommit={(id, box) => {
                if (editingAllowed) target.commit(id, box);
              }}
              onDrawStart={onDrawStart}
              pending={pending?.box ?? null}
              renderPending={renderPicker}
              renderOverlay={chamber.overlay}
              fitKey={imageId}
              imageFilter={display.filter}
              pixelSizeUm={um ?? null}
              fullscreen={fullscreen}
              onFullscreenChange={(on) => {
                setFullscreen(on);
                if (!on) counter.stop();
              }}
              fullscreenHud={
                <>
                  <div className="editor-banner-dock" ref={bannerRef}>
                    {banner(true)}
                  </div>
                  {counter.hud ?? counter.tally}
                </>
              }
              fitInsets={fullscreen ? fullscreenFitInsets(bannerBox.height) : undefined}
              pointSize={counter.pointSize}
              pointColor={activeLabel?.color ?? '#fff'}
              onPoint={counter.onPoint}
              onPointHit={counter.onPointHit}
              onPointRemove={counter.onPointRemove}
            >
              <EditorNavigator position={position} count={navigable.length} imageName={image.name} compact={compact} onStep={navigate} />
            </ImageCanvas>
          ) : (
            <div className="image-canvas" />
          )}
        </div>
      </div>
      {counter.dialog}
      {referenceMode ? (
        <aside className="editor-side" aria-label="Panel del editor">
          <ReferenceCountPanel
            analysis={analysis}
            image={image}
            labels={labels}
            editing={reference}
            selectedId={selected?.id ?? null}
            onSelect={(id) => {
              setSelectedId(id);
              setTool('select');
            }}
            activeLabelId={activeLabelId}
            onActiveLabel={setActiveChoice}
            onNavigate={onNavigate}
            onExit={toggleReference}
          />
        </aside>
      ) : (
        <EditorSidePanel
          labels={labels}
          live={live}
          corrections={corrections}
          deleted={deletedCount}
          locked={locked}
          selectedId={selected?.id ?? null}
          highlightedLabelId={selected?.labelId ?? activeLabelId}
          onLabelRow={applyLabel}
          onRestoreAll={() => edit((list) => restoreAll(list, labels))}
          chamber={chamber.panel}
          onSelectDetection={selectFromList}
          byConfidence={byConfidence}
          onToggleOrder={() => setByConfidence((b) => !b)}
          sent={image.sentToTraining === true}
          sending={sending}
          canSend={image.status === 'done'}
          onSend={() => void send()}
        />
      )}
    </div>
  );
}
