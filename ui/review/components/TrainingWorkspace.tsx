// The "Anotar" view of the training tab: the image list, the canvas with its
// toolbar, and the labels panel. Every change of marks is one step of the
// training-mark history; a drawn shape waits for its label in the picker.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { appStore } from '../../project/appStore';
import { makeId } from '../../project/model';
import type { Box, Label, Mark, Shape, TrainingImage } from '../../project/types';
import { MiddleCut, useAfterFirstFrame } from '../../shell/components';
import { deleteKeyLabel, isEditableTarget, modalOpen } from '../../shell/keyboard';
import { useStoredPicture } from '../../images/useStoredImageUrl';
import { effectivePixelSize } from '../../images/calibration';
import { placePopover, type CanvasShape, type ScreenRect, type Size } from '../../images/canvasView';
import { ImageCanvas } from '../../images/components/ImageCanvas';
import { useDisplayFilter } from '../../images/useDisplayFilter';
import { useIsNarrow } from '../../images/useIsNarrow';
import { labelPickerSize } from '../labelPicker';
import { fullscreenFitInsets } from '../quickCount';
import { copiedText, copyMarks, pastedText, resolvePaste, type ClipboardMark } from '../marksClipboard';
import { applyMarksEdit, canRedoMarks, canUndoMarks, ensureLabel, redoMarks, undoMarks, withNote } from '../training';
import { trainingKeyAction, wrapIndex, type TrainingKeyAction } from '../trainingKeys';
import { ShapeLabelPicker } from './ShapeLabelPicker';
import { TrainingImageList } from './TrainingWorkspaceImages';
import { TrainingImporter } from './TrainingWorkspaceImporter';
import { LabelsPanel } from './TrainingWorkspaceLabels';
import { CHIP_PANEL_PX, COMPACT_TOOLBAR_PX, TrainingToolbar, type TrainingTool } from './TrainingWorkspaceToolbar';
import { useTrainingCounter } from './TrainingWorkspaceCounter';
import './TrainingWorkspace.css';

// The picture reaches the canvas decoded, so showing it does not hold the page.

interface PendingShape {
  id: string;
  box: Box;
  shape: Shape;
}

export interface AnnotateViewProps {
  image: TrainingImage | null;
  onSelectImage: (imageId: string) => void;
  selectedMarkId: string | null;
  onSelectMark: (markId: string | null) => void;
  tool: TrainingTool;
  onTool: (tool: TrainingTool) => void;
  activeLabelId: string | null;
  onActiveLabel: (labelId: string) => void;
}

function newMark(box: Box, shape: Shape, labelId: string, note?: string): Mark {
  return withNote<Mark>({ id: makeId('m_'), shape, x: box.x, y: box.y, w: box.w, h: box.h, labelId }, note);
}

/** What a copied training mark carries. */
export function clipboardItem(mark: Mark, labels: readonly Label[]): ClipboardMark {
  const item: ClipboardMark = {
    shape: mark.shape,
    x: mark.x,
    y: mark.y,
    w: mark.w,
    h: mark.h,
    labelId: mark.labelId,
    labelName: labels.find((l) => l.id === mark.labelId)?.name ?? '',
  };
  if (mark.note) item.note = mark.note;
  return item;
}

export function AnnotateView(props: AnnotateViewProps) {
  const { image, onSelectImage, selectedMarkId, onSelectMark, tool, onTool, activeLabelId, onActiveLabel } = props;
  const project = appStore((s) => s.project);
  const labels = useMemo(() => project?.labels ?? [], [project?.labels]);
  const images = useMemo(() => project?.trainingImages ?? [], [project?.trainingImages]);
  const [pending, setPending] = useState<PendingShape | null>(null);
  const [fullscreen, setFullscreen] = useState(false);
  const [toolbarRef, compact] = useIsNarrow<HTMLDivElement>(COMPACT_TOOLBAR_PX);
  const [panelRef, narrowPanel] = useIsNarrow<HTMLDivElement>(CHIP_PANEL_PX);
  // The display version first; the whole picture once the view is zoomed in past it.
  const picture = useStoredPicture(project?.id, image?.id);
  const imageUrl = picture.preview ?? picture.src;
  const display = useDisplayFilter();
  const imageId = image?.id ?? null;
  // The canvas joins the workspace one frame after its lists and tool bar.
  const canvasShown = useAfterFirstFrame(image !== null);

  // A shape waiting for its label belongs to the image it was drawn on.
  const [pendingImage, setPendingImage] = useState(imageId);
  if (pendingImage !== imageId) {
    setPendingImage(imageId);
    setPending(null);
  }

  const counter = useTrainingCounter({
    project,
    image,
    activeLabelId,
    onActiveLabel,
    onStart: () => {
      setPending(null);
      onSelectMark(null);
      setFullscreen(true);
    },
    onEnd: () => setFullscreen(false),
  });

  const toast = (text: string, kind: 'ok' | 'info' | 'error') => appStore.getState().toast(text, kind);

  const addMark = useCallback(
    (box: Box, shape: Shape, labelId: string, note?: string) => {
      if (!imageId) return;
      applyMarksEdit(imageId, (marks) => [...marks, newMark(box, shape, labelId, note)]);
    },
    [imageId],
  );

  const copy = () => {
    if (!image) return;
    const chosen = selectedMarkId ? image.marks.filter((m) => m.id === selectedMarkId) : image.marks;
    if (chosen.length === 0) return;
    copyMarks(chosen.map((m) => clipboardItem(m, labels)));
    toast(copiedText(chosen.length), 'ok');
  };

  const paste = () => {
    if (!image) return;
    const { items, skipped } = resolvePaste(labels);
    if (items.length > 0) {
      applyMarksEdit(image.id, (marks) => [...marks, ...items.map((it) => newMark(it, it.shape, it.targetLabelId, it.note))]);
      onSelectMark(null);
      toast(pastedText(items.length, skipped), skipped.length > 0 ? 'info' : 'ok');
    } else if (skipped.length > 0) {
      toast(pastedText(0, skipped), 'error');
    }
  };

  const relabelOrActivate = (index: number) => {
    const label = labels[index];
    if (!label) return;
    const mark = image?.marks.find((m) => m.id === selectedMarkId);
    if (image && mark) {
      applyMarksEdit(image.id, (marks) => (mark.labelId === label.id ? marks : marks.map((m) => (m.id === mark.id ? { ...m, labelId: label.id } : m))));
    } else {
      onActiveLabel(label.id);
    }
  };

  const deleteSelected = () => {
    if (!image || !selectedMarkId) return;
    applyMarksEdit(image.id, (marks) => (marks.some((m) => m.id === selectedMarkId) ? marks.filter((m) => m.id !== selectedMarkId) : marks));
    onSelectMark(null);
  };

  const undo = () => {
    if (pending) {
      setPending(null);
      return;
    }
    if (imageId && undoMarks(imageId)) onSelectMark(null);
  };

  const redo = () => {
    if (imageId && redoMarks(imageId)) onSelectMark(null);
  };

  const navigate = (step: number) => {
    const at = images.findIndex((i) => i.id === imageId);
    const next = images[wrapIndex(Math.max(0, at), step, images.length)];
    if (next && next.id !== imageId) onSelectImage(next.id);
  };

  const run = (action: TrainingKeyAction) => {
    switch (action.kind) {
      case 'discardPending':
        setPending(null);
        break;
      case 'undo':
        undo();
        break;
      case 'redo':
        redo();
        break;
      case 'copy':
        copy();
        break;
      case 'paste':
        paste();
        break;
      case 'startCounter':
        counter.start();
        break;
      case 'tool':
        onTool(action.tool);
        break;
      case 'digit':
        relabelOrActivate(action.index);
        break;
      case 'navigate':
        navigate(action.step);
        break;
      case 'delete':
        deleteSelected();
        break;
      case 'deselect':
        onSelectMark(null);
        break;
    }
  };
  const runRef = useRef(run);
  runRef.current = run;
  const keyState = useRef({ pending: false, counting: false, hasImage: false });
  keyState.current = { pending: pending !== null, counting: counter.counting, hasImage: image !== null };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || isEditableTarget(e.target) || modalOpen()) return;
      const action = trainingKeyAction(e, keyState.current);
      if (!action) return;
      e.preventDefault();
      runRef.current(action);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const shapes = useMemo<CanvasShape[]>(() => {
    const byId = new Map(labels.map((l) => [l.id, l]));
    return (image?.marks ?? []).map((m, i) => ({
      id: m.id,
      shape: m.shape,
      x: m.x,
      y: m.y,
      w: m.w,
      h: m.h,
      color: byId.get(m.labelId)?.color ?? '#fff',
      tag: String(i + 1),
      noteDot: !!m.note,
    }));
  }, [image?.marks, labels]);

  const onDrawStart = () => {
    if (pending) {
      if (activeLabelId && labels.some((l) => l.id === activeLabelId)) addMark(pending.box, pending.shape, activeLabelId);
      setPending(null);
    }
    onSelectMark(null);
  };

  const renderPicker = (rect: ScreenRect, container: Size): ReactNode => {
    if (!pending) return null;
    const position = placePopover(rect, container, { width: labelPickerSize.w, height: labelPickerSize.h });
    return (
      <ShapeLabelPicker
        key={pending.id}
        labels={labels}
        activeLabelId={activeLabelId}
        position={position}
        onPick={(labelId, note) => {
          addMark(pending.box, pending.shape, labelId, note);
          onActiveLabel(labelId);
          setPending(null);
        }}
        onCreate={(name, note) => {
          const labelId = ensureLabel(name);
          if (!labelId) return;
          addMark(pending.box, pending.shape, labelId, note);
          onActiveLabel(labelId);
          setPending(null);
        }}
        onCancel={() => setPending(null)}
      />
    );
  };

  const activeLabel = labels.find((l) => l.id === activeLabelId) ?? null;
  const activeIndex = activeLabel ? labels.indexOf(activeLabel) : -1;
  const position = images.findIndex((i) => i.id === imageId);
  const um = image ? effectivePixelSize(image, project) : undefined;

  return (
    <div className="annotate-view">
      <div className="annotate-images">
        <TrainingImageList selectedId={imageId} onSelect={onSelectImage} />
      </div>
      <div className="panel annotate-canvas-panel" ref={panelRef}>
        {image ? (
          <>
            <div ref={toolbarRef}>
              <TrainingToolbar
                compact={compact}
                wide={!narrowPanel}
                image={image}
                imageUrl={imageUrl}
                tool={tool}
                onTool={onTool}
                canDelete={!!selectedMarkId && image.marks.some((m) => m.id === selectedMarkId)}
                onDelete={deleteSelected}
                canUndo={pending !== null || canUndoMarks(image.id)}
                onUndo={undo}
                canRedo={canRedoMarks(image.id)}
                onRedo={redo}
                canCopy={image.marks.length > 0}
                onCopy={copy}
                counter={{ on: counter.counting, onToggle: counter.toggle }}
                activeLabel={activeLabel}
                activeDigit={activeIndex >= 0 && activeIndex < 9 ? activeIndex + 1 : null}
              />
            </div>
            <div className="annotate-canvas">
              {display.defs}
              {canvasShown && (
                <ImageCanvas
                  src={picture.src}
                  screen={picture.screen}
                  preview={picture.preview}
                  onWantFull={picture.wantFull}
                  imgW={image.width}
                  imgH={image.height}
                  shapes={shapes}
                  tool={counter.counting ? 'point' : tool}
                  selectedId={selectedMarkId}
                  onSelect={onSelectMark}
                  onCreate={(box, shape) => setPending({ id: makeId('pend_'), box, shape })}
                  onCommit={(id, box) =>
                    applyMarksEdit(image.id, (marks) => marks.map((m) => (m.id === id ? { ...m, x: box.x, y: box.y, w: box.w, h: box.h } : m)))
                  }
                  onDrawStart={onDrawStart}
                  pending={pending?.box ?? null}
                  renderPending={renderPicker}
                  fitKey={image.id}
                  imageFilter={display.filter}
                  pixelSizeUm={um ?? null}
                  fullscreen={fullscreen}
                  onFullscreenChange={(on) => {
                    setFullscreen(on);
                    if (!on && counter.counting) counter.stop();
                  }}
                  fullscreenHud={counter.hud ?? counter.tally}
                  fitInsets={fullscreen ? fullscreenFitInsets(0) : undefined}
                  pointSize={counter.pointSize}
                  pointColor={activeLabel?.color ?? '#fff'}
                  onPoint={counter.onPoint}
                  onPointHit={counter.onPointHit}
                  onPointRemove={counter.onPointRemove}
                >
                  {selectedMarkId && !counter.counting && (
                    <div className="annotate-hint">1–9 cambia la etiqueta · {deleteKeyLabel} borra · Esc deselecciona</div>
                  )}
                  <div className="annotate-nav">
                    <button type="button" className="btn btn-ghost btn-sm" title="Imagen anterior (←)" aria-label="Imagen anterior" onClick={() => navigate(-1)}>
                      ←
                    </button>
                    <span className="num annotate-nav-place">
                      {position + 1}/{images.length}
                      {!compact && (
                        <>
                          <span aria-hidden="true"> · </span>
                          <MiddleCut text={image.name} />
                        </>
                      )}
                    </span>
                    <button type="button" className="btn btn-ghost btn-sm" title="Imagen siguiente (→)" aria-label="Imagen siguiente" onClick={() => navigate(1)}>
                      →
                    </button>
                  </div>
                </ImageCanvas>
              )}
            </div>
            {counter.dialog}
          </>
        ) : (
          <TrainingImporter onFirstImage={onSelectImage} />
        )}
      </div>
      <div className="annotate-labels">
        <LabelsPanel
          image={image}
          activeLabelId={activeLabelId}
          onActiveLabel={onActiveLabel}
          selectedMarkId={selectedMarkId}
          onSelectMark={(id) => {
            onSelectMark(id);
            if (id) onTool('select');
          }}
        />
      </div>
    </div>
  );
}
