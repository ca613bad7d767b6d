// "Importar datos desde CSV o TSV": reads a spreadsheet file, shows which
// column names the file, which fields it fills and which rows found their
// image, and imports only when the button is pressed.
import { useId, useMemo, useState } from 'react';
import type { Analysis } from '../../project/types';
import { Modal } from '../../shell/components';
import { pluralize } from '../../shell/format';
import { IMPORT_NO_ROWS, decodeCsvBytes, importEdits, importLeftOutSuffix, importSummary, parseDelimitedText, planImport } from '../csvImport';
import { addMetaFields, applyMetaEditsWithUndo, imagesText, type Notify } from '../dataTable';

export interface ImportMetadataDialogProps {
  analysis: Analysis;
  fields: readonly string[];
  notify: Notify;
  onClose: () => void;
}

export function ImportMetadataDialog({ analysis, fields, notify, onClose }: ImportMetadataDialogProps) {
  const [fileName, setFileName] = useState<string | null>(null);
  const [rows, setRows] = useState<string[][] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const inputId = useId();
  const plan = useMemo(() => (rows && rows.length >= 2 ? planImport(rows, fields, analysis.images) : null), [rows, fields, analysis.images]);
  const summary = plan ? importSummary(plan) : null;
  const matched = plan?.matched.length ?? 0;

  const read = async (file: File) => {
    setError(null);
    setRows(null);
    setFileName(file.name);
    try {
      const parsed = parseDelimitedText(decodeCsvBytes(new Uint8Array(await file.arrayBuffer())));
      if (parsed.length < 2) setError(IMPORT_NO_ROWS);
      else setRows(parsed);
    } catch (err) {
      setError(`No se pudo leer el archivo: ${err instanceof Error ? err.message : String(err)}`);
    }
  };

  const runImport = () => {
    if (!plan || matched === 0) return;
    const suffix = importLeftOutSuffix(plan);
    const edits = importEdits(plan);
    addMetaFields(plan.newFields);
    onClose();
    // The new fields are in place on the next turn; the edits go to the
    // analysis as it stands then.
    setTimeout(() => {
      applyMetaEditsWithUndo(
        analysis.id,
        edits,
        (n) => `Se importaron datos de ${imagesText(n)}${suffix}`,
        notify,
        `Los datos ya estaban cargados${suffix}`,
      );
    }, 0);
  };

  return (
    <Modal
      title="Importar datos desde CSV o TSV"
      width={600}
      onClose={onClose}
      footer={
        <>
          <button type="button" className="btn" onClick={onClose}>
            Cancelar
          </button>
          <button type="button" className="btn btn-primary" disabled={matched === 0} onClick={runImport}>
            Importar {matched > 0 ? pluralize(matched, 'fila', 'filas') : ''}
          </button>
        </>
      }
    >
      <div style={{ display: 'flex', flexDirection: 'column', gap: 12, fontSize: 12 }}>
        <span className="muted">
          La primera fila son los títulos. Una columna con el nombre del archivo (archivo, imagen, nombre…) y una columna por dato. Los títulos
          que no coinciden con un campo existente se agregan como campos nuevos. Separador: coma, punto y coma o tabulación.
        </span>
        <label className="dropzone" htmlFor={inputId} style={{ flexDirection: 'column', gap: 4, cursor: 'pointer' }}>
          <input
            id={inputId}
            type="file"
            accept=".csv,.tsv,.txt,text/csv,text/tab-separated-values"
            hidden
            onChange={(e) => {
              const file = e.target.files?.[0];
              e.target.value = '';
              if (file) void read(file);
            }}
          />
          <span style={{ color: 'var(--accent)', fontWeight: 500 }}>{fileName ?? 'Elegir archivo'}</span>
          <span className="faint" style={{ fontSize: 11 }}>
            .csv · .tsv · .txt
          </span>
        </label>
        {error && (
          <div className="banner danger" role="alert">
            {error}
          </div>
        )}
        {summary && plan && (
          <div style={{ display: 'flex', flexDirection: 'column', gap: 4 }}>
            <span>
              Columna de archivo: <strong>{summary.fileColumn}</strong>
            </span>
            <span>Campos: {summary.fields}</span>
            <span style={{ color: matched > 0 ? 'var(--ok)' : 'var(--danger)' }}>{summary.matchedText}</span>
            {summary.unmatchedText && <span className="muted">{summary.unmatchedText}</span>}
            {summary.ambiguousText && <span style={{ color: 'var(--warn)' }}>{summary.ambiguousText}</span>}
          </div>
        )}
      </div>
    </Modal>
  );
}
