// The "Editar etiqueta" dialog: name, description sent to the AI, colour,
// and deletion of the label with its examples. Closing it with changes
// not saved (backdrop, Escape, close button) asks before discarding them.
import { useState } from 'react';
import { appStore } from '../../project/appStore';
import type { Label } from '../../project/types';
import { ConfirmDialog, Field, GuardedModal, Icon } from '../../shell/components';
import { pluralize } from '../../shell/format';
import { ColorDot } from '../../detection/components/ColorDot';
import { countMarksByLabel, deleteLabel, updateLabel } from '../training';
import { LabelColorPicker } from './LabelColorPicker';
import './TrainingWorkspace.css';

const examplesText = (n: number) => pluralize(n, 'ejemplo', 'ejemplos');

/** The question asked before the dialog's changes are thrown away. */
export function discardText(labelName: string): string {
  return `Los cambios en «${labelName}» no se guardaron. Si cerrás ahora, se pierden.`;
}

export function LabelEditor({ label, onClose }: { label: Label; onClose: () => void }) {
  const images = appStore((s) => s.project?.trainingImages);
  const count = countMarksByLabel(images ?? []).get(label.id) ?? 0;
  const [name, setName] = useState(label.name);
  const [description, setDescription] = useState(label.description);
  const [color, setColor] = useState(label.color);
  const [confirming, setConfirming] = useState(false);
  const changed = name !== label.name || description !== label.description || color !== label.color;

  const save = () => {
    updateLabel(label.id, { name: name.trim() || label.name, description: description.trim(), color });
    onClose();
  };
  const remove = () => {
    if (count === 0) {
      deleteLabel(label.id);
      onClose();
    } else {
      setConfirming(true);
    }
  };

  return (
    <>
      <GuardedModal
        changed={changed}
        discardBody={discardText(label.name)}
        title="Editar etiqueta"
        onClose={onClose}
        width={420}
        footer={
          <>
            <button type="button" className="btn btn-danger" onClick={remove}>
              <Icon name="trash" size={13} /> Eliminar
            </button>
            <span style={{ flex: 1 }} />
            <button type="button" className="btn" onClick={onClose}>
              Cancelar
            </button>
            <button type="button" className="btn btn-primary" onClick={save}>
              Guardar
            </button>
          </>
        }
      >
        <Field label="Nombre">
          <input
            className="input"
            autoFocus
            value={name}
            onChange={(e) => setName(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                e.preventDefault();
                save();
              }
            }}
          />
        </Field>
        <Field label="Descripción">
          <textarea
            className="textarea"
            rows={3}
            placeholder="Criterio visual: p. ej. núcleo íntegro, contorno definido"
            value={description}
            onChange={(e) => setDescription(e.target.value)}
          />
          <div className="field-hint">La descripción se envía a la IA junto con los ejemplos.</div>
        </Field>
        <Field label="Color">
          <LabelColorPicker value={color} onPick={setColor} />
        </Field>
        <div className="label-editor-line muted">
          <ColorDot color={color} size={10} round />
          <span>
            {examplesText(count)} con esta etiqueta
          </span>
        </div>
      </GuardedModal>
      {confirming && (
        <ConfirmDialog
          title="Eliminar etiqueta"
          danger
          confirmLabel="Eliminar"
          body={`Se elimina ${label.name} y sus ${examplesText(count)} en todas las imágenes de entrenamiento. Esta acción no se puede deshacer.`}
          onConfirm={() => {
            deleteLabel(label.id);
            onClose();
          }}
          onClose={() => setConfirming(false)}
        />
      )}
    </>
  );
}
