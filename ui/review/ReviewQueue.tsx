// The confidence review queue: a keyboard-driven pass over the doubtful AI
// detections of one analysis, lowest confidence first, each shown as a
// zoomed crop and in the whole image. Every accept, reject or relabel is
// one ordinary detection edit of its image (one undo step, one audit
// entry), so counts and audit trail reflect it at once; undo steps back
// through this visit's decisions, image by image. Filters, the current
// item and the tally live only while the queue is shown.
import { useEffect, useMemo, useRef, useState } from 'react';
import { appStore } from '../project/appStore';
import type { Analysis, Detection, Label } from '../project/types';
import { Icon, Kbd, MiddleCut } from '../shell/components';
import { formatDateTime, formatInt, pluralize } from '../shell/format';
import { deleteKeyLabel, isEditableTarget, modKeyLabel } from '../shell/keyboard';
import { analysisLabels, applyDetectionEdit, undoDetectionEdit } from '../detection/analysisRecords';
import { ColorDot } from '../detection/components/ColorDot';
import { useDisplayFilter } from '../images/useDisplayFilter';
import {
  boxPixelsText,
  confidenceColor,
  contextWidth,
  currentIndex,
  decideDetection,
  defaultQueueFilters,
  followingKey,
  MISSING_LABEL_NAME,
  queueKeyAction,
  queueLayout,
  queueList,
  STRIP_LENGTH,
  tallyCounts,
  visibleQueue,
  wholePercent,
  type QueueDecision,
  type QueueFilters,
  type QueueItem,
  type QueueKeyAction,
  type QueueTallyEntry,
} from './reviewQueue';
import { QueueEndState, TallyLines } from './components/ReviewQueueEnd';
import { useBoxSize } from './useBoxSize';
import { DetectionCrop, DetectionInContext } from './components/ReviewQueueViews';
import './components/ReviewQueue.css';

export const NOTHING_TO_UNDO = 'No hay nada para deshacer en esa imagen';
const STRIP_PX = 60;

export interface ConfidenceReviewQueueProps {
  analysis: Analysis;
  onBack: () => void;
  onOpenImage: (imageId: string, detectionId: string) => void;
}

/** The current detections of an image of the open project. */
function storedDetections(analysisId: string, imageId: string): Detection[] | undefined {
  return appStore
    .getState()
    .project?.analyses.find((a) => a.id === analysisId)
    ?.images.find((i) => i.id === imageId)?.detections;
}

/** Any dialog on the page keeps the queue's keys quiet. */
function dialogShown(): boolean {
  return document.querySelector('[role="dialog"], [role="alertdialog"]') !== null;
}

export function ConfidenceReviewQueue(props: ConfidenceReviewQueueProps) {
  const { onBack, onOpenImage } = props;
  const project = appStore((s) => s.project);
  // The store's copy, so decisions and edits made elsewhere show at once.
  const analysis = project?.analyses.find((a) => a.id === props.analysis.id) ?? props.analysis;
  const analysisId = analysis.id;
  const locked = analysis.locked !== undefined;
  const labels = useMemo(() => (project ? analysisLabels(analysis, project) : (analysis.labelsSnapshot ?? [])), [analysis, project]);
  const labelById = useMemo(() => new Map(labels.map((l) => [l.id, l])), [labels]);
  const display = useDisplayFilter();
  // The crop and the facts column share the width left of the label panel.
  const [mainRef, mainBox] = useBoxSize();
  const layout = queueLayout(mainBox.width);

  const [filters, setFilters] = useState<QueueFilters>(defaultQueueFilters);
  const [current, setCurrent] = useState<{ key: string | null; position: number }>({ key: null, position: 0 });
  const [tally, setTally] = useState<QueueTallyEntry[]>([]);

  const list = useMemo(() => queueList(analysis, filters), [analysis, filters]);
  const visible = useMemo(() => visibleQueue(list, filters), [list, filters]);
  const index = currentIndex(visible, current.key, current.position);
  const item: QueueItem | null = index >= 0 ? visible[index] : null;
  // Remember what is shown, so an item that leaves the queue hands over to its position.
  if (item && (item.key !== current.key || index !== current.position)) setCurrent({ key: item.key, position: index });

  const reviewed = list.filter((i) => i.detection.reviewed === true).length;
  const counts = tallyCounts(tally);
  const toast = appStore.getState().toast;
  const nameOf = (id: string) => labelById.get(id)?.name ?? MISSING_LABEL_NAME;
  const colorOf = (id: string) => labelById.get(id)?.color ?? '#fff';

  const decide = (decision: QueueDecision) => {
    if (!item || locked) return;
    const before = storedDetections(analysisId, item.image.id);
    if (!before) return;
    const edit = decideDetection(before, item.detection.id, decision, labels);
    if (!edit) return;
    const made = applyDetectionEdit(analysisId, item.image.id, (now) => (now === before ? edit.detections : now), edit.audit);
    if (!made) return;
    setTally((t) => [...t, { imageId: item.image.id, key: item.key, kind: edit.kind }]);
    setCurrent({ key: followingKey(visible, item.key), position: index });
  };

  const undo = () => {
    const last = tally[tally.length - 1];
    if (!last || locked) return;
    if (undoDetectionEdit(analysisId, last.imageId)) {
      setTally((t) => t.slice(0, -1));
      setCurrent((c) => ({ key: last.key, position: c.position }));
    } else {
      toast(NOTHING_TO_UNDO, 'info');
    }
  };

  const step = (by: -1 | 1) => {
    if (!item) return;
    const next = Math.min(Math.max(0, index + by), visible.length - 1);
    setCurrent({ key: visible[next].key, position: next });
  };

  const relabelTo = (label: Label | undefined) => {
    if (label) decide({ kind: 'relabel', labelId: label.id });
  };

  const run = (action: QueueKeyAction) => {
    switch (action.kind) {
      case 'undo':
        return undo();
      case 'accept':
        return decide({ kind: 'accept' });
      case 'reject':
        return decide({ kind: 'reject' });
      case 'step':
        return step(action.step);
      case 'open':
        return item ? onOpenImage(item.image.id, item.detection.id) : undefined;
      case 'relabel':
        return relabelTo(labels[action.index]);
    }
  };
  const runRef = useRef(run);
  runRef.current = run;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || isEditableTarget(e.target) || dialogShown()) return;
      const action = queueKeyAction(e);
      if (!action) return;
      e.preventDefault();
      runRef.current(action);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const toggleLabel = (id: string) =>
    setFilters((f) => ({ ...f, labelIds: f.labelIds.includes(id) ? f.labelIds.filter((l) => l !== id) : [...f.labelIds, id] }));

  const inQueue = useMemo(() => {
    const m = new Map<string, number>();
    for (const i of visible) m.set(i.detection.labelId, (m.get(i.detection.labelId) ?? 0) + 1);
    return m;
  }, [visible]);

  const percent = wholePercent(item?.detection.confidence);

  return (
    <div className="rq">
      {display.defs}
      <div className="rq-head">
        <button type="button" className="btn btn-ghost btn-sm" onClick={onBack}>
          <Icon name="chevronLeft" size={14} />
          Volver al lote
        </button>
        <h1 className="rq-title">Cola por confianza</h1>
        <label className="rq-threshold">
          <span>Confianza menor a</span>
          <input
            type="range"
            min={0}
            max={1}
            step={0.05}
            aria-label="Umbral de confianza"
            value={filters.threshold}
            onChange={(e) => setFilters((f) => ({ ...f, threshold: Number(e.target.value) }))}
          />
          <span className="rq-num">{Math.round(filters.threshold * 100)} %</span>
        </label>
        <label className="rq-check">
          <input type="checkbox" checked={filters.includeMissing} onChange={(e) => setFilters((f) => ({ ...f, includeMissing: e.target.checked }))} />
          Incluir sin confianza
        </label>
        <label className="rq-check">
          <input type="checkbox" checked={filters.onlyUnreviewed} onChange={(e) => setFilters((f) => ({ ...f, onlyUnreviewed: e.target.checked }))} />
          Solo sin revisar
        </label>
      </div>

      <div className="rq-filters">
        <span className="rq-muted">Etiquetas</span>
        {labels.map((l) => {
          const on = filters.labelIds.includes(l.id);
          return (
            <button
              key={l.id}
              type="button"
              className={on ? 'rq-chip on' : 'rq-chip'}
              style={on ? { borderColor: l.color } : undefined}
              aria-pressed={on}
              onClick={() => toggleLabel(l.id)}
            >
              <ColorDot color={l.color} round />
              {l.name}
            </button>
          );
        })}
        {filters.labelIds.length > 0 && (
          <button type="button" className="btn btn-ghost btn-sm" onClick={() => setFilters((f) => ({ ...f, labelIds: [] }))}>
            Todas
          </button>
        )}
        <span className="rq-progress">
          <span className="rq-num">
            {formatInt(reviewed)} / {pluralize(list.length, 'revisada', 'revisadas')}
          </span>
          <span className="progress rq-bar">
            <div style={{ width: `${list.length > 0 ? (reviewed / list.length) * 100 : 0}%` }} />
          </span>
        </span>
      </div>

      {analysis.locked && (
        <div className="banner warn" role="status">
          <Icon name="lock" size={14} className="banner-icon" />
          <span className="banner-text">
            Análisis bloqueado por {analysis.locked.by} el {formatDateTime(analysis.locked.at)}: podés recorrer la cola, pero no aceptar, rechazar ni
            reetiquetar.
          </span>
        </div>
      )}

      {item ? (
        <div className="rq-work">
          <div className="rq-main" ref={mainRef}>
            <div className="rq-view">
              <div className="rq-crop-box">
                <DetectionCrop projectId={project?.id} item={item} color={colorOf(item.detection.labelId)} filter={display.filter} size={layout.crop} />
              </div>
              <div className="rq-facts" style={{ width: layout.facts }}>
                <div className="rq-label">
                  <ColorDot color={colorOf(item.detection.labelId)} round />
                  <strong>{nameOf(item.detection.labelId)}</strong>
                </div>
                <div>
                  Confianza{' '}
                  <strong style={{ color: confidenceColor(item.detection.confidence) }}>{percent === null ? 'sin dato' : `${percent} %`}</strong>
                </div>
                <MiddleCut text={item.image.name} className="rq-muted" />
                <div className="rq-muted">
                  {boxPixelsText(item.image, item.detection)} · {item.detection.source === 'manual' ? 'manual' : 'IA'}
                  {item.detection.reviewed ? ' · revisada' : ''}
                </div>
                <DetectionInContext
                  projectId={project?.id}
                  item={item}
                  color={colorOf(item.detection.labelId)}
                  filter={display.filter}
                  width={contextWidth(item.image, layout.facts, layout.crop)}
                />
                <div className="rq-muted">
                  {formatInt(index + 1)} de {formatInt(visible.length)} en la cola
                </div>
              </div>
            </div>

            <div className="rq-actions">
              <button type="button" className="btn" title="Aceptar (A o Enter)" disabled={locked} onClick={() => decide({ kind: 'accept' })}>
                <Icon name="check" size={14} />
                Aceptar <Kbd>A</Kbd>
              </button>
              <button
                type="button"
                className="btn btn-danger"
                title={`Rechazar (X o ${deleteKeyLabel})`}
                disabled={locked}
                onClick={() => decide({ kind: 'reject' })}
              >
                <Icon name="close" size={14} />
                Rechazar <Kbd>X</Kbd>
              </button>
              <span className="rq-muted">
                Reetiquetar <Kbd>1–9</Kbd>
              </span>
              <span className="rq-spacer" />
              <button type="button" className="btn btn-icon" title="Anterior (←)" aria-label="Anterior" disabled={index === 0} onClick={() => step(-1)}>
                ←
              </button>
              <button
                type="button"
                className="btn btn-icon"
                title="Siguiente sin cambiar (→)"
                aria-label="Siguiente sin cambiar"
                disabled={index === visible.length - 1}
                onClick={() => step(1)}
              >
                →
              </button>
              <button
                type="button"
                className="btn btn-icon"
                title={`Deshacer la última acción (${modKeyLabel} Z)`}
                aria-label="Deshacer la última acción"
                disabled={tally.length === 0 || locked}
                onClick={undo}
              >
                <Icon name="undo" size={14} />
              </button>
              <button type="button" className="btn" title="Abrir en la imagen (O)" onClick={() => onOpenImage(item.image.id, item.detection.id)}>
                Abrir en la imagen <Kbd>O</Kbd>
              </button>
            </div>

            <div className="rq-strip">
              {visible.slice(index + 1, index + 1 + STRIP_LENGTH).map((next, i) => {
                const p = wholePercent(next.detection.confidence);
                return (
                  <button
                    key={next.key}
                    type="button"
                    className="rq-strip-item"
                    title={`${nameOf(next.detection.labelId)} · ${p === null ? 'sin confianza' : `${p} %`}`}
                    onClick={() => setCurrent({ key: next.key, position: index + 1 + i })}
                  >
                    <DetectionCrop
                      projectId={project?.id}
                      item={next}
                      color={colorOf(next.detection.labelId)}
                      filter={display.filter}
                      size={STRIP_PX}
                      thin
                    />
                    <span className="rq-strip-conf">{p === null ? '–' : p}</span>
                  </button>
                );
              })}
            </div>
          </div>

          <aside className="rq-side">
            <div className="rq-side-head">
              <span>Etiquetas</span>
              <span className="rq-muted">en la cola</span>
            </div>
            {labels.map((l, i) => {
              const mine = l.id === item.detection.labelId;
              return (
                <button
                  key={l.id}
                  type="button"
                  className={mine ? 'rq-side-row selected' : 'rq-side-row'}
                  title={mine ? 'Etiqueta actual: aceptar' : `Cambiar a «${l.name}»`}
                  disabled={locked}
                  onClick={() => relabelTo(l)}
                >
                  <ColorDot color={l.color} round />
                  <span className="rq-ellipsis rq-grow">{l.name}</span>
                  <span className="rq-num">{formatInt(inQueue.get(l.id) ?? 0)}</span>
                  <Kbd>{i < 9 ? String(i + 1) : ''}</Kbd>
                </button>
              );
            })}
            <div className="rq-side-head rq-session">En esta sesión</div>
            <TallyLines counts={counts} />
          </aside>
        </div>
      ) : (
        <QueueEndState
          counts={counts}
          decided={tally.length > 0}
          canUndo={tally.length > 0 && !locked}
          onUndo={undo}
          onBack={onBack}
          onResults={() => appStore.getState().go({ kind: 'project', tab: 'results' }, { analysisId })}
        />
      )}
    </div>
  );
}
