// The documents of a project as a list that is also a drop target for PDFs,
// each row with its status and how many of its items are marked; and the
// status badge used wherever a document's reading state shows.
import { useState } from 'react';
import type { BibliographyDocument } from '../../project/types';
import { ConfirmDialog, Icon } from '../../shell/components';
import { formatInt, pluralize } from '../../shell/format';
import { deleteDocument, type PdfSource } from '../bibliography';
import { documentError, documentItems, documentStatus, documentStatusTexts, extractionOf, shortCitation } from '../literature';
import { literatureHost, useIsReading, type ItemSelection } from '../useLiterature';
import { usePdfDrop } from '../usePdfDrop';
import { BreakableName } from './BreakableName';

export function DocumentStatusBadge({ doc }: { doc: BibliographyDocument }) {
  const reading = useIsReading(doc.id);
  const status = documentStatus(doc);
  const { text, color } = documentStatusTexts[status];
  return (
    <span className={`doc-status doc-status-${color}`} title={documentError(doc)}>
      {reading ? <span className="spinner doc-status-spinner" /> : <span className="dot" />}
      {text}
    </span>
  );
}

/** The title a document goes by: its extraction's title, else its file name. */
export function documentTitle(doc: BibliographyDocument): string {
  const title = extractionOf(doc)?.title;
  return typeof title === 'string' && title.trim() !== '' ? title.trim() : doc.name;
}

export interface DocumentListProps {
  docs: BibliographyDocument[];
  selectedId: string | undefined;
  onSelect: (id: string) => void;
  onAdd: (sources: PdfSource[]) => void;
  onPick: () => void;
  importing: boolean;
  selection: ItemSelection;
}

export function DocumentList({ docs, selectedId, onSelect, onAdd, onPick, importing, selection }: DocumentListProps) {
  const drop = usePdfDrop(onAdd);
  const [deleting, setDeleting] = useState<BibliographyDocument | undefined>(undefined);

  return (
    <section className={`panel docs-list${drop.active ? ' over' : ''}`} {...drop.handlers} aria-label="Documentos">
      <div className="panel-head">
        <span className="panel-title">Documentos</span>
        <span className="faint num">{formatInt(docs.length)}</span>
      </div>
      <div className="docs-rows scroll" role="listbox" aria-label="Documentos del proyecto">
        {docs.map((doc) => {
          const extraction = extractionOf(doc);
          const items = documentItems(doc);
          const marked = items.filter((i) => selection.has(i.id)).length;
          return (
            <div key={doc.id} className="doc-row-wrap">
              <button
                type="button"
                role="option"
                className="list-row doc-row"
                aria-selected={doc.id === selectedId}
                title={doc.name}
                onClick={() => onSelect(doc.id)}
              >
                <Icon name="file" size={18} />
                <span className="doc-row-text">
                  <span className="doc-row-title">
                    <BreakableName name={documentTitle(doc)} />
                  </span>
                  <span className="muted doc-row-meta ellipsis">
                    {extraction ? shortCitation(doc) : doc.name}
                    {typeof doc.pages === 'number' && ` · ${formatInt(doc.pages)} p.`}
                  </span>
                  <span className="doc-row-status">
                    <DocumentStatusBadge doc={doc} />
                    {items.length > 0 && (
                      <span className="faint">
                        {pluralize(items.length, 'dato', 'datos')}
                        {marked > 0 && ` · ${pluralize(marked, 'marcado', 'marcados')}`}
                      </span>
                    )}
                  </span>
                </span>
              </button>
              <button
                type="button"
                className="btn btn-ghost btn-icon btn-sm doc-row-delete"
                title="Quitar documento"
                aria-label={`Quitar ${doc.name}`}
                onClick={() => setDeleting(doc)}
              >
                <Icon name="trash" size={14} />
              </button>
            </div>
          );
        })}
        <button type="button" className="dropzone docs-add" disabled={importing} onClick={onPick}>
          {importing && <span className="spinner" />}
          <span className="docs-add-text">
            <span className="docs-add-title">Agregar PDF</span>
            <span className="faint">o arrastrá archivos acá · ↑/↓ cambia</span>
          </span>
        </button>
      </div>
      {deleting && (
        <ConfirmDialog
          danger
          title="Quitar documento"
          confirmLabel="Quitar"
          body={`Se borra «${documentTitle(deleting)}» del proyecto con sus datos extraídos. Lo que ya agregaste al prompt no cambia.`}
          onConfirm={() => void deleteDocument(literatureHost, deleting.id)}
          onClose={() => setDeleting(undefined)}
        />
      )}
    </section>
  );
}
