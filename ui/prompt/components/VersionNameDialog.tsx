// "Guardar versión del prompt": the name field opens holding the offered name
// selected, so typing replaces it; a changed name is not thrown away by a
// stray click outside or Escape without asking.
import { useEffect, useRef, useState } from 'react';
import { GuardedModal } from '../../shell/components';

export interface VersionNameDialogProps {
  /** The name offered ("v3"). */
  initial: string;
  onSave: (typedName: string) => void;
  onClose: () => void;
}

export function VersionNameDialog({ initial, onSave, onClose }: VersionNameDialogProps) {
  const [name, setName] = useState(initial);
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => {
    input.current?.select();
  }, []);

  return (
    <GuardedModal
      changed={name !== initial}
      discardBody="El nombre que escribiste para la versión no se guardó. Si cerrás ahora, se pierde."
      title="Guardar versión del prompt"
      width={380}
      onClose={onClose}
      footer={
        <>
          <button type="button" className="btn" onClick={onClose}>
            Cancelar
          </button>
          <button type="button" className="btn btn-primary" onClick={() => onSave(name)}>
            Guardar
          </button>
        </>
      }
    >
      <div className="field">
        <label className="field-label" htmlFor="ver-name">
          Nombre
        </label>
        <input
          ref={input}
          id="ver-name"
          className="input"
          autoFocus
          autoComplete="off"
          value={name}
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.nativeEvent.isComposing) {
              e.preventDefault();
              onSave(name);
            }
          }}
        />
        <span className="field-hint">Por ejemplo: «v2 · ignora bordes». Se registra en cada análisis que la use.</span>
      </div>
    </GuardedModal>
  );
}
