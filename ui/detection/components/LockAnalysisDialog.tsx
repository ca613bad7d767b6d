// Asks before closing an analysis read-only for good.
import type { Analysis } from '../../project/types';
import { ConfirmDialog } from '../../shell/components';
import { lockAnalysis } from '../analysisRecords';

export interface LockAnalysisDialogProps {
  analysis: Analysis;
  onClose: () => void;
}

export function LockAnalysisDialog({ analysis, onClose }: LockAnalysisDialogProps) {
  return (
    <ConfirmDialog
      title={`Bloquear «${analysis.name}»`}
      confirmLabel="Bloquear"
      body={
        <>
          El análisis queda de <strong>solo lectura</strong>: no se podrán corregir detecciones, agregar imágenes ni volver a analizar.
          Queda registrado quién lo bloqueó y cuándo. Para hacer cambios después, vas a poder duplicarlo como borrador.
        </>
      }
      onConfirm={() => void lockAnalysis(analysis.id)}
      onClose={onClose}
    />
  );
}
