// "Renombrar análisis": a blank name changes nothing; closing it with a
// changed name asks first.
import { useState } from 'react';
import type { Analysis } from '../../project/types';
import { GuardedModal } from '../../shell/components';
import { updateAnalysis } from '../analysisRecords';
import { renamedName } from '../historyList';

export interface RenameAnalysisDialogProps {
  analysis: Analysis;
  onClose: () => void;
}

export function RenameAnalysisDialog({ analysis, onClose }: RenameAnalysisDialogProps) {
  const [text, setText] = useState(analysis.name);
  const save = () => {
    const name = renamedName(text);
    if (name !== null && name !== analysis.name) updateAnalysis(analysis.id, (a) => ({ ...a, name }));
    onClose();
  };
  return (
    <GuardedModal
      changed={text !== analysis.name}
      discardBody="El nombre nuevo del análisis no se guardó. Si cerrás ahora, se pierde."
      title="Renombrar análisis"
      onClose={onClose}
      width={380}
      footer={
        <>
          <button type="button" className="btn" onClick={onClose}>
            Cancelar
          </button>
          <button type="button" className="btn btn-primary" onClick={save}>
            Guardar
          </button>
        </>
      }
    >
      <div className="field">
        <label className="field-label" htmlFor="an-name">
          Nombre
        </label>
        <input
          id="an-name"
          className="input"
          autoFocus
          autoComplete="off"
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              save();
            }
          }}
        />
      </div>
    </GuardedModal>
  );
}
