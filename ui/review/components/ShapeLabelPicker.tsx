// The "Etiquetar forma" picker that pops up beside a freshly drawn shape:
// a chip, a digit or a typed name gives the shape its label, with an
// optional comment where the host keeps one. While shown it takes the
// window's keys before anyone.
import { useEffect, useRef, useState, type CSSProperties } from 'react';
import type { Label } from '../../project/types';
import { isEditableTarget } from '../../shell/keyboard';
import { LabelChip } from '../../detection/components/LabelChip';
import { labelPickerSize, pickerChips, pickerComment, pickerConfirm, pickerHint, pickerKey } from '../labelPicker';
import './TrainingWorkspace.css';

export { labelPickerSize };

export interface ShapeLabelPickerProps {
  labels: readonly Label[];
  activeLabelId: string | null | undefined;
  onPick: (labelId: string, comment: string | undefined) => void;
  onCreate: (name: string, comment: string | undefined) => void;
  onCancel: () => void;
  position: { left: number; top: number };
  /**
   * Whether "+ Comentario" is offered (by default it is). Hosts whose marks
   * have no comment field, such as the analysis editor, turn it off, so no
   * text is typed that would go nowhere.
   */
  allowComment?: boolean;
}

export function ShapeLabelPicker({ labels, activeLabelId, onPick, onCreate, onCancel, position, allowComment = true }: ShapeLabelPickerProps) {
  const [query, setQuery] = useState('');
  const [comment, setComment] = useState('');
  const [commentOpen, setCommentOpen] = useState(false);
  const nameRef = useRef<HTMLInputElement>(null);
  const state = useRef({ labels, activeLabelId, query, comment, onPick, onCreate, onCancel });
  state.current = { labels, activeLabelId, query, comment, onPick, onCreate, onCancel };

  useEffect(() => {
    const confirm = () => {
      const s = state.current;
      const note = pickerComment(s.comment);
      const outcome = pickerConfirm(s.labels, s.query, s.activeLabelId);
      if (outcome.kind === 'pick') s.onPick(outcome.labelId, note);
      else if (outcome.kind === 'create') s.onCreate(outcome.name, note);
      else nameRef.current?.focus();
    };
    const onKey = (e: KeyboardEvent) => {
      const s = state.current;
      const action = pickerKey(e, isEditableTarget(e.target), s.labels);
      if (action.kind === 'pass') return;
      if (action.kind === 'startName') {
        // The letter itself lands in the field, which now has the focus.
        e.stopImmediatePropagation();
        nameRef.current?.focus();
        return;
      }
      e.preventDefault();
      e.stopImmediatePropagation();
      if (action.kind === 'cancel') s.onCancel();
      else if (action.kind === 'confirm') confirm();
      else s.onPick(action.labelId, pickerComment(s.comment));
    };
    // Capture on the window: the picker reads keys before any other handler.
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);

  const { chips, highlightedId } = pickerChips(labels, query, activeLabelId);
  const style: CSSProperties = { left: position.left, top: position.top, width: labelPickerSize.w };

  return (
    <div className="shape-picker" role="dialog" aria-label="Etiquetar forma" style={style} onPointerDown={(e) => e.stopPropagation()}>
      {labels.length > 0 && (
        <div className="shape-picker-chips">
          {chips.map(({ label, digit }) => (
            <LabelChip
              key={label.id}
              label={label}
              size="sm"
              shortcut={digit ? String(digit) : undefined}
              active={label.id === highlightedId}
              onClick={() => onPick(label.id, pickerComment(comment))}
            />
          ))}
        </div>
      )}
      <input
        ref={nameRef}
        className="input shape-picker-input"
        aria-label="Nombre de la etiqueta"
        placeholder={labels.length > 0 ? 'Nueva etiqueta…' : 'Nombre de la etiqueta (p. ej. Viva)'}
        autoFocus={labels.length === 0}
        value={query}
        onChange={(e) => setQuery(e.target.value)}
      />
      {!allowComment ? null : commentOpen ? (
        <input
          className="input shape-picker-input"
          aria-label="Comentario"
          placeholder="Comentario (opcional)"
          autoFocus
          value={comment}
          onChange={(e) => setComment(e.target.value)}
        />
      ) : (
        <button type="button" className="btn btn-ghost btn-sm shape-picker-add-note" title="Agregar un comentario a esta marca" onClick={() => setCommentOpen(true)}>
          + Comentario
        </button>
      )}
      <div className="shape-picker-hint faint">{pickerHint(labels, query)}</div>
    </div>
  );
}
