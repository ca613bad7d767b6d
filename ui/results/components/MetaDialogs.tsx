// The dialogs of the per-image data table: a field's name, one value for
// many images, values cut out of file names, and the cell editor. A dialog
// closed with typed changes (backdrop, Escape, close button) asks first.
import { useEffect, useId, useRef, useState } from 'react';
import type { Analysis, AnalysisImage } from '../../project/types';
import { Field, GuardedModal, MiddleCut } from '../../shell/components';
import { applyMetaEditsWithUndo, assignedText, defaultPattern, extractEdits, imagesText, matchFileNamePattern, patternFields, type Notify } from '../dataTable';
import { distinctValues } from '../grouping';

export interface MetaFieldDialogProps {
  initial?: string;
  isNew: boolean;
  onSave: (name: string) => void;
  onClose: () => void;
}

export function MetaFieldDialog({ initial = '', isNew, onSave, onClose }: MetaFieldDialogProps) {
  const [name, setName] = useState(initial);
  const blank = name.trim() === '';
  const save = () => {
    if (blank) return;
    onSave(name.trim());
  };
  return (
    <GuardedModal
      changed={name !== initial}
      discardBody={isNew ? 'El campo nuevo no se agregó. Si cerrás ahora, se pierde el nombre que escribiste.' : 'El nombre nuevo del campo no se guardó. Si cerrás ahora, se pierde.'}
      title={isNew ? 'Nuevo campo' : 'Renombrar campo'}
      width={380}
      onClose={onClose}
      footer={
        <>
          <button type="button" className="btn" onClick={onClose}>
            Cancelar
          </button>
          <button type="button" className="btn btn-primary" disabled={blank} onClick={save}>
            {isNew ? 'Agregar' : 'Guardar'}
          </button>
        </>
      }
    >
      <Field id="field-name" label="Nombre">
        <input
          id="field-name"
          className="input"
          autoFocus
          value={name}
          placeholder="Ej.: Dosis, Línea celular, Operador"
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              save();
            }
          }}
        />
        {isNew && <span className="field-hint">Los campos son del proyecto: aparecen en todos sus análisis.</span>}
      </Field>
    </GuardedModal>
  );
}

export interface AssignValueDialogProps {
  analysis: Analysis;
  fields: readonly string[];
  targets: readonly AnalysisImage[];
  notify: Notify;
  onClose: () => void;
}

export function AssignValueDialog({ analysis, fields, targets, notify, onClose }: AssignValueDialogProps) {
  const [field, setField] = useState(fields[0] ?? '');
  const [value, setValue] = useState('');
  const listId = useId();
  const suggestions = distinctValues(analysis.images, field);
  const assign = () => {
    const edits = targets.map((t) => ({ imageId: t.id, field, value }));
    applyMetaEditsWithUndo(analysis.id, edits, (n) => assignedText(field, value, n), notify);
    onClose();
  };
  return (
    <GuardedModal
      changed={value !== ''}
      discardBody="El valor que escribiste no se asignó. Si cerrás ahora, se pierde."
      title="Asignar valor"
      width={420}
      onClose={onClose}
      footer={
        <>
          <button type="button" className="btn" onClick={onClose}>
            Cancelar
          </button>
          <button type="button" className="btn btn-primary" onClick={assign}>
            Asignar a {imagesText(targets.length)}
          </button>
        </>
      }
    >
      <div style={{ display: 'flex', flexDirection: 'column', gap: 12 }}>
        <Field id="assign-field" label="Campo">
          <select id="assign-field" className="select" value={field} onChange={(e) => setField(e.target.value)}>
            {fields.map((f) => (
              <option key={f} value={f}>
                {f}
              </option>
            ))}
          </select>
        </Field>
        <Field id="assign-value" label="Valor">
          <input
            id="assign-value"
            className="input"
            autoFocus
            list={listId}
            value={value}
            placeholder="Ej.: Control, Tratado 10 µM, 24 h"
            onChange={(e) => setValue(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                e.preventDefault();
                assign();
              }
            }}
          />
          <datalist id={listId}>
            {suggestions.map((s) => (
              <option key={s} value={s} />
            ))}
          </datalist>
          <span className="field-hint">Vacío borra el valor. Sin selección se aplica a todas las imágenes del lote.</span>
        </Field>
      </div>
    </GuardedModal>
  );
}

export interface ExtractFromNamesDialogProps {
  analysis: Analysis;
  fields: readonly string[];
  targets: readonly AnalysisImage[];
  notify: Notify;
  onClose: () => void;
}

const PREVIEW_ROWS = 8;

export function ExtractFromNamesDialog({ analysis, fields, targets, notify, onClose }: ExtractFromNamesDialogProps) {
  const [offered] = useState(() => defaultPattern(fields));
  const [pattern, setPattern] = useState(offered);
  const [replace, setReplace] = useState(false);
  const used = patternFields(pattern, fields);
  const shown = targets.slice(0, PREVIEW_ROWS);
  const apply = () => {
    const edits = extractEdits(targets, pattern, fields, replace);
    applyMetaEditsWithUndo(analysis.id, edits, (n) => `Se completaron datos en ${imagesText(n)}`, notify, 'El patrón no cambió ningún dato');
    onClose();
  };
  return (
    <GuardedModal
      changed={pattern !== offered}
      discardBody="El patrón que escribiste no se aplicó. Si cerrás ahora, se pierde."
      title="Extraer datos del nombre del archivo"
      width={620}
      onClose={onClose}
      footer={
        <>
          <button type="button" className="btn" onClick={onClose}>
            Cancelar
          </button>
          <button type="button" className="btn btn-primary" disabled={used.length === 0} onClick={apply}>
            Aplicar a {imagesText(targets.length)}
          </button>
        </>
      }
    >
      <div style={{ display: 'flex', flexDirection: 'column', gap: 12 }}>
        <Field id="pattern" label="Patrón">
          <input
            id="pattern"
            className="input"
            autoFocus
            spellCheck={false}
            style={{ fontFamily: 'var(--mono, monospace)' }}
            value={pattern}
            onChange={(e) => setPattern(e.target.value)}
          />
          <span className="field-hint">
            El nombre se corta en partes por guion bajo, guion, espacio o punto. Cada parte del patrón toma la parte del nombre en la misma
            posición: {'{Campo}'} la guarda en ese campo y {'{*}'} la ignora. Campos: {fields.map((f) => `{${f}}`).join(' ')}
          </span>
        </Field>
        <label style={{ display: 'flex', gap: 8, alignItems: 'center', fontSize: 12 }}>
          <input type="checkbox" checked={replace} onChange={(e) => setReplace(e.target.checked)} />
          Reemplazar los valores que ya están cargados
        </label>
        <div className="table-x">
          <table className="table">
            <thead>
              <tr>
                <th>Archivo</th>
                {used.map((f) => (
                  <th key={f}>{f}</th>
                ))}
              </tr>
            </thead>
            <tbody>
              {shown.map((image) => {
                const values = matchFileNamePattern(image.name, pattern, fields);
                return (
                  <tr key={image.id}>
                    <td>
                      <MiddleCut text={image.name} style={{ maxWidth: 240 }} />
                    </td>
                    {used.map((f) => (
                      <td key={f}>{values.get(f) ?? <span className="faint">—</span>}</td>
                    ))}
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
        {targets.length > PREVIEW_ROWS && <span className="faint" style={{ fontSize: 11 }}>Vista previa de las primeras {shown.length}.</span>}
      </div>
    </GuardedModal>
  );
}

export interface MetaCellEditorProps {
  initial: string;
  suggestions: readonly string[];
  onDraft?: (draft: string) => void;
  /** `move`: rows down (1) or up (-1), or columns right (2) or left (-2); 0 stays. */
  onCommit: (value: string, move: -2 | -1 | 0 | 1 | 2) => void;
  onCancel: () => void;
}

/** A borderless input over a cell; its keys never reach the grid. */
export function MetaCellEditor({ initial, suggestions, onDraft, onCommit, onCancel }: MetaCellEditorProps) {
  const [draft, setDraft] = useState(initial);
  const ref = useRef<HTMLInputElement>(null);
  const done = useRef(false);
  const listId = useId();
  useEffect(() => {
    const input = ref.current;
    if (!input) return;
    input.focus();
    input.setSelectionRange(input.value.length, input.value.length);
  }, []);
  const commit = (move: -2 | -1 | 0 | 1 | 2) => {
    if (done.current) return;
    done.current = true;
    onCommit(draft, move);
  };
  return (
    <>
        <input
          ref={ref}
          className="meta-cell-editor"
          list={listId}
          value={draft}
          onChange={(e) => {
            setDraft(e.target.value);
            onDraft?.(e.target.value);
          }}
          onKeyDown={(e) => {
            e.stopPropagation();
            if (e.key === 'Enter') {
              e.preventDefault();
              commit(e.shiftKey ? -1 : 1);
            } else if (e.key === 'Tab') {
              e.preventDefault();
              commit(e.shiftKey ? -2 : 2);
            } else if (e.key === 'Escape') {
              e.preventDefault();
              done.current = true;
              onCancel();
            }
          }}
          onPaste={(e) => e.stopPropagation()}
          onBlur={() => commit(0)}
        />
        <datalist id={listId}>
          {suggestions.map((s) => (
            <option key={s} value={s} />
          ))}
        </datalist>
    </>
  );
}
