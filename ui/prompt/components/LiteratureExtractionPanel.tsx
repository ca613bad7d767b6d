// What the AI read from one document: its head with the citation and DOI,
// the reading button and cost, the states of a reading, the summary and the
// items grouped by kind, and the single questions below.
import { useState } from 'react';
import { useAppStore } from '../../project/appStore';
import type { BibliographyDocument } from '../../project/types';
import { modelDisplayName } from '../../providers/catalog';
import { openExternalUrl } from '../../providers/components/openExternalUrl';
import { formatUsd } from '../../project/prices';
import { Icon } from '../../shell/components';
import { formatDateTime, formatInt, pluralize } from '../../shell/format';
import {
  analyzeDocument,
  doiLink,
  documentError,
  documentStatus,
  extractionOf,
  itemKindOrder,
  itemKindTitles,
  shortCitation,
  usageCost,
} from '../literature';
import { literatureHost, useIsReading, type ItemSelection } from '../useLiterature';
import { BreakableName } from './BreakableName';
import { DocumentStatusBadge, documentTitle } from './DocumentsList';
import { DocumentErrorBanner } from './LiteratureErrorBanner';
import { AnalyzeDocumentDialog } from './LiteratureAnalyzeDialog';
import { ExtractedItemCard } from './LiteratureItemCard';
import { TargetedQueryPanel } from './LiteratureQueryPanel';

export const INTERRUPTED_TEXT = 'La lectura se interrumpió (se cerró la app). Volvé a analizar.';

/** The citation line: short authors without the year, the year, the journal. */
function citationParts(doc: BibliographyDocument): string[] {
  const e = extractionOf(doc);
  if (!e) return [];
  const parts: string[] = [];
  const authors = (e.authors ?? []).filter((a) => typeof a === 'string' && a.trim() !== '');
  if (authors.length > 0) {
    const citation = shortCitation(doc);
    parts.push(typeof e.year === 'number' ? citation.replace(new RegExp(` ${e.year}$`), '') : citation);
  }
  if (typeof e.year === 'number') parts.push(String(e.year));
  if (typeof e.journal === 'string' && e.journal.trim() !== '') parts.push(e.journal.trim());
  return parts;
}

export interface ExtractionPanelProps {
  doc: BibliographyDocument;
  selection: ItemSelection;
  onGoToPage: (page: number) => void;
}

export function ExtractionPanel({ doc, selection, onGoToPage }: ExtractionPanelProps) {
  const project = useAppStore((s) => s.project);
  const prices = useAppStore((s) => s.settings.prices);
  const toast = useAppStore((s) => s.toast);
  const reading = useIsReading(doc.id);
  const [asking, setAsking] = useState(false);
  const [error, setError] = useState<unknown>(undefined);

  const extraction = extractionOf(doc);
  const status = documentStatus(doc);
  const storedError = status === 'error' && !reading ? documentError(doc) : undefined;
  const shownError = error ?? storedError;
  const items = extraction?.items ?? [];
  const allSelected = items.length > 0 && items.every((i) => selection.has(i.id));
  const link = doiLink(extraction?.doi);
  const citation = citationParts(doc);

  const start = () => {
    setAsking(false);
    setError(undefined);
    analyzeDocument(literatureHost, doc).then(
      () => toast(`Listo: «${doc.name}» analizado`, 'ok'),
      (err) => setError(err ?? new Error('Error desconocido')),
    );
  };

  return (
    <section className="panel docs-extraction scroll" aria-label="Datos extraídos">
      <div className="docs-extraction-head">
        <div className="docs-extraction-title">
          <strong>
            <BreakableName name={documentTitle(doc)} />
          </strong>
          <DocumentStatusBadge doc={doc} />
        </div>
        {extraction && (citation.length > 0 || link) && (
          <div className="muted docs-citation">
            {citation.join(' · ')}
            {link && (
              <>
                {citation.length > 0 && ' · '}
                <button type="button" className="docs-link" onClick={() => void openExternalUrl(link)}>
                  DOI
                </button>
              </>
            )}
          </div>
        )}
        <div className="docs-actions">
          <button type="button" className={extraction ? 'btn btn-sm' : 'btn btn-sm btn-primary'} disabled={reading} onClick={() => setAsking(true)}>
            {reading ? (
              <>
                <span className="spinner" /> Leyendo…
              </>
            ) : extraction ? (
              <>
                <Icon name="refresh" size={13} /> Reanalizar
              </>
            ) : (
              <>
                <Icon name="sparkle" size={13} /> Analizar con IA
              </>
            )}
          </button>
          {extraction && project && (
            <span
              className="faint docs-cost"
              title={`${pluralize(extraction.usage?.inputTokens ?? 0, 'token', 'tokens')} de entrada · ${formatInt(extraction.usage?.outputTokens ?? 0)} de salida`}
            >
              {modelDisplayName(extraction.model ?? '')} · {formatDateTime(extraction.at)} · {formatUsd(usageCost(project, extraction.usage, prices))}
            </span>
          )}
        </div>
      </div>

      <div className="docs-extraction-body">
        {shownError !== undefined && !reading && <DocumentErrorBanner error={shownError} onRetry={() => setAsking(true)} />}
        {status === 'stale' && (
          <div className="banner warn">
            <Icon name="warning" size={16} className="banner-icon" />
            <div className="banner-text">{INTERRUPTED_TEXT}</div>
          </div>
        )}
        {reading ? (
          <div className="docs-reading">
            <span className="spinner docs-spinner-large" />
            <div>Leyendo el documento…</div>
            <div className="muted">
              {typeof doc.pages === 'number' && `${pluralize(doc.pages, 'página', 'páginas')}: `}puede tardar uno o dos minutos. Podés seguir trabajando en otra
              solapa.
            </div>
          </div>
        ) : !extraction ? (
          shownError === undefined && (
            <div className="docs-not-yet">
              <div>Todavía no se analizó</div>
              <div className="muted">
                La IA va a extraer: tipo de muestra, tinciones, adquisición, categorías de células con sus criterios, reglas de conteo, qué excluir y
                valores reportados. Cada dato con su página y cita.
              </div>
            </div>
          )
        ) : (
          <>
            {typeof extraction.summary === 'string' && extraction.summary.trim() !== '' && (
              <div className="docs-section">
                <h3 className="docs-section-title">Resumen</h3>
                <p className="docs-summary">{extraction.summary}</p>
              </div>
            )}
            {items.length > 0 ? (
              <>
                <div className="muted docs-items-line">
                  {pluralize(items.length, 'dato extraído', 'datos extraídos')} · marcá los que quieras usar en «Proponer prompt»{' '}
                  <button
                    type="button"
                    className="docs-link"
                    onClick={() =>
                      selection.setMany(
                        items.map((i) => i.id),
                        !allSelected,
                      )
                    }
                  >
                    {allSelected ? 'Desmarcar todo' : 'Marcar todo'}
                  </button>
                </div>
                {itemKindOrder.map((kind) => {
                  const group = items.filter((i) => i.kind === kind);
                  if (group.length === 0) return null;
                  return (
                    <div key={kind} className="docs-section">
                      <h3 className="docs-section-title">
                        {itemKindTitles[kind]} <span className="faint">{formatInt(group.length)}</span>
                      </h3>
                      {group.map((item) => (
                        <ExtractedItemCard key={item.id} doc={doc} item={item} selection={selection} onGoToPage={onGoToPage} />
                      ))}
                    </div>
                  );
                })}
              </>
            ) : (
              <div className="muted">El documento no tiene datos útiles para el conteo.</div>
            )}
          </>
        )}
        <TargetedQueryPanel doc={doc} selection={selection} onGoToPage={onGoToPage} />
      </div>

      {asking && <AnalyzeDocumentDialog doc={doc} onClose={() => setAsking(false)} onConfirm={start} />}
    </section>
  );
}

