// Asks before a document is sent to the AI: what it will cost, what is
// replaced, where the PDF goes, and why it cannot be sent now.
import { useAppStore } from '../../project/appStore';
import type { BibliographyDocument } from '../../project/types';
import { formatUsd } from '../../project/prices';
import { Icon, Modal } from '../../shell/components';
import { formatInt, MISSING } from '../../shell/format';
import { estimateDocumentCost, extractionOf, providerName } from '../literature';

export interface AnalyzeDocumentDialogProps {
  doc: BibliographyDocument;
  onClose: () => void;
  onConfirm: () => void;
}

function Tile({ label, value }: { label: string; value: string }) {
  return (
    <div className="docs-tile">
      <div className="muted docs-tile-label">{label}</div>
      <div className="docs-tile-value num">{value}</div>
    </div>
  );
}

export function AnalyzeDocumentDialog({ doc, onClose, onConfirm }: AnalyzeDocumentDialogProps) {
  const project = useAppStore((s) => s.project);
  const prices = useAppStore((s) => s.settings.prices);
  const online = useAppStore((s) => s.online);
  const keyStatus = useAppStore((s) => (s.project ? s.keyStatus[s.project.provider] : undefined));
  if (!project) return null;

  const provider = providerName(project);
  const estimate = estimateDocumentCost(project, doc, prices);
  const keyMissing = keyStatus === 'missing';
  const keyInvalid = keyStatus === 'invalid';
  const blocked = !online || keyMissing || keyInvalid;
  const hasExtraction = extractionOf(doc) !== undefined;

  let blockedText = '';
  if (!online) blockedText = 'Sin conexión a internet.';
  else if (keyMissing || keyInvalid) {
    blockedText = `${keyMissing ? `Falta la clave de API de ${provider}.` : `La clave de API de ${provider} no es válida.`} Podés cargarla en Configuración o cambiar el proveedor del proyecto con el selector de modelo de arriba a la derecha (por ejemplo, a ChatGPT).`;
  }

  return (
    <Modal
      title={hasExtraction ? 'Volver a analizar el documento' : 'Analizar el documento'}
      onClose={onClose}
      width={460}
      footer={
        <>
          <button type="button" className="btn" onClick={onClose}>
            Cancelar
          </button>
          <button
            type="button"
            className="btn btn-primary"
            autoFocus
            disabled={blocked}
            onClick={() => {
              onClose();
              onConfirm();
            }}
          >
            <Icon name="sparkle" size={14} />
            Analizar
          </button>
        </>
      }
    >
      <div className="docs-dialog">
        <div className="docs-tiles">
          <Tile label="Páginas" value={typeof doc.pages === 'number' ? formatInt(doc.pages) : '?'} />
          <Tile label="Tokens de entrada" value={`≈ ${formatInt(estimate.inputTokens)}`} />
          <Tile label="Costo estimado" value={estimate.usd === undefined ? MISSING : `≈ ${formatUsd(estimate.usd)}`} />
        </div>
        <div className="muted">
          Estimación aproximada
          {!estimate.pagesKnown && ' (no se pudo contar las páginas: se calcula por el tamaño)'}. Proveedor: {provider} · {project.model}.
          {estimate.usd === undefined && ' Precio del modelo desconocido: cargalo en Configuración.'}
        </div>
        {hasExtraction && (
          <div className="banner warn">
            <Icon name="warning" size={16} className="banner-icon" />
            <div className="banner-text">Reemplaza los datos extraídos antes. Las extracciones puntuales y lo que ya agregaste al prompt se conservan.</div>
          </div>
        )}
        <div className="banner info">
          <Icon name="info" size={16} className="banner-icon" />
          <div className="banner-text">
            El PDF completo se envía a {provider} para leerlo. No subas documentos confidenciales si la política de datos del proveedor no lo permite.
          </div>
        </div>
        {blocked && (
          <div className="banner danger" role="alert">
            <Icon name="error" size={16} className="banner-icon" />
            <div className="banner-text">{blockedText}</div>
          </div>
        )}
      </div>
    </Modal>
  );
}
