// The editor's side panel outside reference mode: counts per label, the
// corrections line with "restore all", a slot for the counting-chamber
// panel, "Enviar a entrenamiento", the detection list and the key hint.
import { memo, useEffect, useMemo, useState, type ReactNode } from 'react';
import type { Detection, Label } from '../../project/types';
import { Icon, Kbd } from '../../shell/components';
import { deleteKeyLabel, modKeyLabel } from '../../shell/keyboard';
import { formatInt } from '../../shell/format';
import { ColorDot } from '../../detection/components/ColorDot';
import { aiLabelShown, confidenceOrder, correctionsText, detectionTag, labelCounts, restoreText, twoLineRows } from '../editorEdits';
import { rowOffsets, visibleRows } from '../listWindow';
import { useListViewport } from '../useListViewport';
import './Editor.css';

export interface EditorSidePanelProps {
  labels: readonly Label[];
  live: readonly Detection[];
  corrections: number;
  deleted: number;
  locked: boolean;
  selectedId: string | null;
  /** The highlighted label row: the selection's label, else the active label. */
  highlightedLabelId: string | null;
  onLabelRow: (label: Label) => void;
  onRestoreAll: () => void;
  onSelectDetection: (id: string) => void;
  byConfidence: boolean;
  onToggleOrder: () => void;
  sent: boolean;
  sending: boolean;
  canSend: boolean;
  onSend: () => void;
  /** The counting-chamber part, when its panel is shown. */
  chamber?: ReactNode;
}

function Swatch({ detection, color }: { detection: Detection; color: string }) {
  return (
    <span
      className="editor-swatch"
      aria-hidden="true"
      style={{
        borderColor: color,
        borderStyle: detection.source === 'manual' ? 'dashed' : 'solid',
        borderRadius: detection.shape === 'ellipse' ? '50%' : 3,
      }}
    />
  );
}

export function EditorSidePanel(props: EditorSidePanelProps) {
  const { labels, live, locked, selectedId } = props;
  const selected = selectedId !== null && live.some((d) => d.id === selectedId);
  const counts = useMemo(() => labelCounts(labels, live), [labels, live]);

  return (
    <aside className="editor-side" aria-label="Panel del editor">
      <section className="editor-counts-box">
        <div className="editor-counts">
          <div className="editor-counts-head">
            <span className="panel-title">Conteo</span>
            <span className="num">{formatInt(live.length)}</span>
          </div>
          {counts.map(({ label, count, percent }, i) => (
            <button
              key={label.id}
              type="button"
              className="list-row editor-label-row"
              aria-selected={props.highlightedLabelId === label.id}
              title={selected ? `Cambiar la detección seleccionada a «${label.name}»` : `Usar «${label.name}» para nuevas marcas`}
              disabled={locked}
              onClick={() => props.onLabelRow(label)}
            >
              <ColorDot color={label.color} size={10} round />
              <span className="ellipsis editor-grow">{label.name}</span>
              <span className="num">
                {formatInt(count)}
                {percent !== undefined && <span className="faint editor-share">{percent} %</span>}
              </span>
              {i < 9 && <Kbd>{i + 1}</Kbd>}
            </button>
          ))}
        </div>
      </section>

      <div className="editor-corrections muted">
        {correctionsText(props.corrections)}
        {props.deleted > 0 && !locked && (
          <>
            {' · '}
            <button type="button" className="link-button" onClick={props.onRestoreAll}>
              {restoreText(props.deleted)}
            </button>
          </>
        )}
      </div>

      {props.chamber}

      <div className="editor-send">
        <button type="button" className="btn btn-sm editor-send-button" disabled={props.sending || props.sent || !props.canSend} onClick={props.onSend}>
          {props.sending ? <span className="spinner" aria-hidden="true" /> : <Icon name={props.sent ? 'check' : 'send'} size={14} />}
          {props.sent ? 'Enviada a entrenamiento' : 'Enviar a entrenamiento'}
        </button>
        <div className="field-hint">Agrega esta imagen, con tus correcciones, como ejemplo para próximos análisis.</div>
      </div>

      <div className="editor-list-head">
        <span className="panel-title">Detecciones</span>
        <button
          type="button"
          className="btn btn-sm btn-ghost"
          title="Ordenar la lista: por número o con las de menor confianza primero (las que más conviene revisar)"
          onClick={props.onToggleOrder}
        >
          {props.byConfidence ? 'Menor confianza primero' : 'Por número'}
        </button>
      </div>
      <DetectionList
        labels={labels}
        live={live}
        byConfidence={props.byConfidence}
        selectedId={selectedId}
        onSelectDetection={props.onSelectDetection}
      />

      <div className="editor-hint faint">
        {locked
          ? `← → imagen · F pantalla completa · ${modKeyLabel} C copia · análisis bloqueado (solo lectura)`
          : `1–9 cambia la etiqueta · ${deleteKeyLabel} borra · R / C agrega · P contador rápido · F pantalla completa · ${modKeyLabel} Z deshace · ${modKeyLabel} C / ${modKeyLabel} V copia y pega · ← → imagen`}
      </div>
    </aside>
  );
}

interface DetectionRowProps {
  detection: Detection;
  number: number;
  label: Label | undefined;
  ai: Label | undefined;
  tag: string;
  selected: boolean;
  onSelect: (id: string) => void;
}

/** One row of the list; made again only when its own detection, number, label or selection changes. */
const DetectionRow = memo(function DetectionRow({ detection: d, number, label, ai, tag, selected, onSelect }: DetectionRowProps) {
  return (
    <button
      type="button"
      role="option"
      className="list-row editor-det-row"
      data-two-lines={ai ? '' : undefined}
      aria-selected={selected}
      onClick={() => onSelect(d.id)}
    >
      <span className="num faint editor-det-number">{number}</span>
      <Swatch detection={d} color={label?.color ?? '#fff'} />
      <span className="editor-grow editor-det-text">
        <span className="ellipsis">{label?.name ?? 'Etiqueta eliminada'}</span>
        {ai && <span className="ellipsis faint editor-det-ai">IA: {ai.name}</span>}
      </span>
      {d.reviewed && (
        <span className="editor-reviewed" title="Revisada en la cola por confianza">
          <Icon name="check" size={12} />
        </span>
      )}
      <span className="faint num editor-det-tag">{tag}</span>
    </button>
  );
});

/** Row heights before any row was measured: one line, and two when the AI's label shows. */
const GUESSED_HEIGHTS: readonly [number, number] = [30, 44];

interface DetectionListProps {
  labels: readonly Label[];
  live: readonly Detection[];
  byConfidence: boolean;
  selectedId: string | null;
  onSelectDetection: (id: string) => void;
}

/**
 * The detection list. Only the rows in and near the visible part are made,
 * between spacers that keep the scroll height, so a list of thousands opens
 * and follows an edit at once. Made again only when its own inputs change,
 * not when the editor around it renders (as when its canvas comes in).
 */
const DetectionList = memo(function DetectionList({ labels, live, byConfidence, selectedId, onSelectDetection }: DetectionListProps) {
  const { listRef, scrollTop, viewport, onScroll } = useListViewport<HTMLDivElement>();
  const [heights, setHeights] = useState(GUESSED_HEIGHTS);
  // Row i shows the detection at live[order[i]]; in number order there is no table.
  const order = useMemo(() => (byConfidence ? confidenceOrder(live) : null), [live, byConfidence]);
  const byId = useMemo(() => new Map(labels.map((l) => [l.id, l])), [labels]);
  const twoLines = useMemo(() => twoLineRows(live, order, labels), [live, order, labels]);
  const offsets = useMemo(() => rowOffsets(live.length, (i) => heights[twoLines[i]]), [live.length, twoLines, heights]);
  const { start, end } = visibleRows(offsets, scrollTop, viewport);

  // Measured when the rows shown change or bring a kind of row, not at each
  // edit, and in the next frame's callback, where the page is laid out for
  // that frame anyway: reading a height now would lay the page out once
  // more in the task that shows the rows (the one that opens the editor).
  let oneShown = false;
  let twoShown = false;
  for (let i = start; i < end; i++) {
    if (twoLines[i]) twoShown = true;
    else oneShown = true;
  }
  useEffect(() => {
    const frame = requestAnimationFrame(() => {
      const el = listRef.current;
      if (!el) return;
      const one = el.querySelector<HTMLElement>('.editor-det-row:not([data-two-lines])')?.offsetHeight;
      const two = el.querySelector<HTMLElement>('.editor-det-row[data-two-lines]')?.offsetHeight;
      setHeights((old) => {
        const next: [number, number] = [one || old[0], two || old[1]];
        return next[0] === old[0] && next[1] === old[1] ? old : next;
      });
    });
    return () => cancelAnimationFrame(frame);
  }, [listRef, start, end, oneShown, twoShown]);


  const shown: ReactNode[] = [];
  for (let i = start; i < end; i++) {
    const index = order ? order[i] : i;
    const d = live[index];
    const number = index + 1;
    shown.push(
      <DetectionRow
        key={d.id}
        detection={d}
        number={number}
        label={byId.get(d.labelId)}
        ai={aiLabelShown(d, labels)}
        tag={detectionTag(d, labels)}
        selected={d.id === selectedId}
        onSelect={onSelectDetection}
      />,
    );
  }
  const total = offsets[live.length];

  return (
    <div className="editor-list-box">
      <div className="editor-list scroll" role="listbox" aria-label="Detecciones" ref={listRef} onScroll={onScroll}>
        {live.length === 0 && <div className="editor-empty faint">No hay detecciones. Agregalas a mano con P (un clic por célula), R o C.</div>}
        {start > 0 && <div aria-hidden="true" style={{ height: offsets[start] }} />}
        {shown}
        {end < live.length && <div aria-hidden="true" style={{ height: total - offsets[end] }} />}
      </div>
    </div>
  );
});
