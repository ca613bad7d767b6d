// The labels column of the training workspace: the project's labels with
// their colours and counts, a field for a new one, the marks of the shown
// image, and the selected mark's label chips, comment and delete button.
import { useRef, useState, type KeyboardEvent } from 'react';
import { appStore } from '../../project/appStore';
import type { Label, Mark, TrainingImage } from '../../project/types';
import { Icon, Kbd } from '../../shell/components';
import { formatInt } from '../../shell/format';
import { LabelChip } from '../../detection/components/LabelChip';
import { effectivePixelSize, formatUm, measureDetection } from '../../images/calibration';
import { applyMarksEdit, countMarksByLabel, ensureLabel, updateLabel, withNote } from '../training';
import { LabelColorPicker } from './LabelColorPicker';
import { LabelEditor } from './TrainingWorkspaceLabelEditor';
import './TrainingWorkspace.css';

/** The mark's size: the equal-area diameter when calibrated, else its box sides in pixels. */
export function markSizeText(mark: Mark, image: Pick<TrainingImage, 'width' | 'height'>, um: number | undefined): string {
  if (um !== undefined) return formatUm(measureDetection(mark, image, um).diameterUm);
  return `${Math.round(mark.w * image.width)}×${Math.round(mark.h * image.height)} px`;
}

function NewLabelField({ onDone }: { onDone: (labelId: string | null) => void }) {
  const [text, setText] = useState('');
  const closed = useRef(false);
  const finish = () => {
    if (closed.current) return;
    closed.current = true;
    const name = text.trim();
    onDone(name ? ensureLabel(name) || null : null);
  };
  return (
    <input
      className="input labels-new-input"
      aria-label="Nueva etiqueta"
      placeholder="Nombre (p. ej. En mitosis)"
      autoFocus
      value={text}
      onChange={(e) => setText(e.target.value)}
      onBlur={finish}
      onKeyDown={(e) => {
        if (e.key === 'Enter') {
          e.preventDefault();
          e.currentTarget.blur();
        } else if (e.key === 'Escape') {
          e.preventDefault();
          e.stopPropagation();
          closed.current = true;
          onDone(null);
        }
      }}
    />
  );
}

function SelectedMarkDetail({ image, mark, labels, onDeleted }: { image: TrainingImage; mark: Mark; labels: Label[]; onDeleted: () => void }) {
  const [note, setNote] = useState(mark.note ?? '');
  const storeNote = () => {
    const text = note.trim();
    if (text === (mark.note ?? '')) return;
    applyMarksEdit(image.id, (marks) => marks.map((m) => (m.id === mark.id ? withNote(m, text) : m)));
  };
  const leave = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter' || e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      e.currentTarget.blur();
    }
  };
  return (
    <div className="mark-detail">
      <div className="mark-detail-chips">
        {labels.map((label, i) => (
          <LabelChip
            key={label.id}
            label={label}
            size="sm"
            shortcut={i < 9 ? String(i + 1) : undefined}
            active={label.id === mark.labelId}
            onClick={() =>
              applyMarksEdit(image.id, (marks) =>
                mark.labelId === label.id ? marks : marks.map((m) => (m.id === mark.id ? { ...m, labelId: label.id } : m)),
              )
            }
          />
        ))}
      </div>
      <input
        className="input"
        aria-label="Comentario"
        placeholder="Comentario (opcional)"
        value={note}
        onChange={(e) => setNote(e.target.value)}
        onBlur={storeNote}
        onKeyDown={leave}
      />
      <div className="mark-detail-foot">
        <span className="faint">1–9 cambia la etiqueta</span>
        <button
          type="button"
          className="btn btn-sm btn-danger"
          onClick={() => {
            applyMarksEdit(image.id, (marks) => marks.filter((m) => m.id !== mark.id));
            onDeleted();
          }}
        >
          <Icon name="trash" size={13} /> Borrar
        </button>
      </div>
    </div>
  );
}

export interface LabelsPanelProps {
  image: TrainingImage | null;
  activeLabelId: string | null;
  onActiveLabel: (labelId: string) => void;
  selectedMarkId: string | null;
  onSelectMark: (markId: string | null) => void;
}

export function LabelsPanel({ image, activeLabelId, onActiveLabel, selectedMarkId, onSelectMark }: LabelsPanelProps) {
  const project = appStore((s) => s.project);
  const labels = project?.labels ?? [];
  const [adding, setAdding] = useState(false);
  const [colorsOf, setColorsOf] = useState<string | null>(null);
  const [editing, setEditing] = useState<Label | null>(null);
  if (!project) return null;

  const total = countMarksByLabel(project.trainingImages);
  const here = countMarksByLabel(image ? [image] : []);
  const byId = new Map(labels.map((l) => [l.id, l]));
  const marks = image?.marks ?? [];
  const um = image ? effectivePixelSize(image, project) : undefined;

  return (
    <section className="panel labels-panel" aria-label="Etiquetas">
      <div className="panel-head">
        <span className="panel-title">Etiquetas</span>
        <span style={{ flex: 1 }} />
        <button type="button" className="btn btn-ghost btn-sm" onClick={() => setAdding(true)}>
          + Nueva
        </button>
      </div>
      <div className="labels-list scroll">
        {adding && (
          <NewLabelField
            onDone={(id) => {
              setAdding(false);
              if (id) onActiveLabel(id);
            }}
          />
        )}
        {labels.length === 0 && !adding && <div className="muted training-empty-line">Creá etiquetas acá o dibujando una forma sobre la imagen.</div>}
        {labels.map((label, i) => (
          <div key={label.id} className="label-row-wrap">
            <div
              className={`label-row${label.id === activeLabelId ? ' is-active' : ''}`}
              role="button"
              tabIndex={0}
              aria-pressed={label.id === activeLabelId}
              title="Clic: etiqueta activa · Doble clic: editar"
              onClick={() => onActiveLabel(label.id)}
              onDoubleClick={() => setEditing(label)}
              onKeyDown={(e) => {
                if (e.key === 'Enter' && e.target === e.currentTarget) onActiveLabel(label.id);
              }}
            >
              <button
                type="button"
                className="label-swatch"
                style={{ background: label.color }}
                title="Cambiar color"
                aria-label={`Cambiar color de ${label.name}`}
                onClick={(e) => {
                  e.stopPropagation();
                  setColorsOf(colorsOf === label.id ? null : label.id);
                }}
                onDoubleClick={(e) => e.stopPropagation()}
              />
              <span className="label-row-text">
                <span className="ellipsis label-row-name">{label.name}</span>
                <span className="ellipsis faint label-row-desc">{label.description || 'Sin descripción'}</span>
              </span>
              <span className="num muted label-row-count" title="En esta imagen / total">
                {formatInt(here.get(label.id) ?? 0)}/{formatInt(total.get(label.id) ?? 0)}
              </span>
              <button
                type="button"
                className="btn btn-ghost btn-icon training-row-action"
                title="Editar etiqueta"
                aria-label={`Editar ${label.name}`}
                onClick={(e) => {
                  e.stopPropagation();
                  setEditing(label);
                }}
                onDoubleClick={(e) => e.stopPropagation()}
              >
                <Icon name="edit" size={13} />
              </button>
              {i < 9 && <Kbd>{i + 1}</Kbd>}
            </div>
            {colorsOf === label.id && (
              <LabelColorPicker
                value={label.color}
                onPick={(color) => {
                  updateLabel(label.id, { color });
                  setColorsOf(null);
                }}
              />
            )}
          </div>
        ))}
      </div>
      <div className="panel-head marks-head">
        <span className="panel-title">Ejemplos en esta imagen</span>
        <span className="muted num">{formatInt(marks.length)}</span>
      </div>
      <div className="marks-list scroll">
        {image && marks.length === 0 && (
          <div className="muted training-empty-line">
            Dibujá con <Kbd>R</Kbd> o <Kbd>C</Kbd> sobre una célula para marcarla.
          </div>
        )}
        {image &&
          marks.map((mark, i) => {
            const label = byId.get(mark.labelId);
            const selected = mark.id === selectedMarkId;
            return (
              <div key={mark.id}>
                <button
                  type="button"
                  className="list-row mark-row"
                  aria-selected={selected}
                  onClick={() => onSelectMark(selected ? null : mark.id)}
                >
                  <span className="num faint mark-row-index">{i + 1}</span>
                  <span
                    className="mark-swatch"
                    style={{ borderColor: label?.color ?? '#fff', borderRadius: mark.shape === 'ellipse' ? '50%' : 3 }}
                  />
                  <span className="label-row-text">
                    <span className="ellipsis">{label?.name ?? 'Sin etiqueta'}</span>
                    {!selected && mark.note && <span className="ellipsis faint mark-row-note">{mark.note}</span>}
                  </span>
                  <span className="num faint mark-row-size">{markSizeText(mark, image, um)}</span>
                </button>
                {selected && (
                  <SelectedMarkDetail key={mark.id + (mark.note ?? '')} image={image} mark={mark} labels={labels} onDeleted={() => onSelectMark(null)} />
                )}
              </div>
            );
          })}
      </div>
      {editing && <LabelEditor label={byId.get(editing.id) ?? editing} onClose={() => setEditing(null)} />}
    </section>
  );
}
