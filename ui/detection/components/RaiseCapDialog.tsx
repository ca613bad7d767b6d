// After a run paused at its spending cap: raise or remove the cap and resume.
import { useState } from 'react';
import { useAppStore } from '../../project/appStore';
import type { Analysis } from '../../project/types';
import { formatUsd } from '../../project/prices';
import { Modal } from '../../shell/components';
import { updateAnalysis } from '../analysisRecords';
import { proposedCapText, readNewCap } from '../analyzeSetup';
import { UsdInput } from './UsdInput';
import './analyzeDialog.css';

export interface RaiseCapDialogProps {
  analysis: Analysis;
  spent: number;
  onClose: () => void;
}

export function RaiseCapDialog({ analysis, spent, onClose }: RaiseCapDialogProps) {
  const runAnalysis = useAppStore((s) => s.runAnalysis);
  const [text, setText] = useState(() => proposedCapText(analysis.costCapUsd, spent));
  const [remove, setRemove] = useState(false);
  const next = readNewCap(text, spent, remove);
  const cap = analysis.costCapUsd;

  const save = () => {
    if (!next.valid) return;
    updateAnalysis(analysis.id, (a) => {
      const updated = { ...a, costCapUsd: next.value };
      if (next.value === undefined) delete updated.costCapUsd;
      return updated;
    });
    onClose();
    void runAnalysis(analysis.id);
  };

  return (
    <Modal
      title="Subir tope de gasto"
      onClose={onClose}
      width={400}
      footer={
        <>
          <button type="button" className="btn" onClick={onClose}>
            Cancelar
          </button>
          <button type="button" className="btn btn-primary" disabled={!next.valid} onClick={save}>
            Guardar y reanudar
          </button>
        </>
      }
    >
      <div className="raise-cap-body">
        <p className="muted" style={{ margin: 0 }}>
          Llevás gastado {formatUsd(spent)}
          {cap !== undefined && ` de un tope de ${formatUsd(cap)}`}.
        </p>
        <div className="field">
          <label className="field-label" htmlFor="new-cap">
            Nuevo tope
          </label>
          <UsdInput
            id="new-cap"
            value={text}
            onChange={setText}
            invalid={!next.valid}
            width={160}
            disabled={remove}
            autoFocus
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                e.preventDefault();
                save();
              }
            }}
          />
          {!next.valid && <span className="raise-cap-error">Tiene que ser mayor a lo ya gastado.</span>}
        </div>
        <label className="check-row">
          <input type="checkbox" checked={remove} onChange={(e) => setRemove(e.target.checked)} />
          Quitar el tope
        </label>
      </div>
    </Modal>
  );
}
