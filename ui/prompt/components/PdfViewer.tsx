// A stored PDF in the web view's embedded PDF frame, at a requested page.
// The document's object URL is let go when the viewer closes or moves to
// another document, so memory does not grow with every PDF viewed.
import { useEffect, useState } from 'react';
import type { BibliographyDocument } from '../../project/types';
import { EmptyState } from '../../shell/components';
import { formatInt } from '../../shell/format';
import { failureMessage, formatDocSize, pdfUrl, releasePdfUrl } from '../bibliography';
import { literatureHost } from '../useLiterature';

/** A page to show; a new nonce asks again for the same page. */
export interface PageRequest {
  n: number;
  nonce: number;
}

type Loaded = { state: 'loading' } | { state: 'ready'; url: string } | { state: 'failed'; message: string };

export function PdfViewer({ projectId, doc, page }: { projectId: string; doc: BibliographyDocument; page?: PageRequest }) {
  const [loaded, setLoaded] = useState<Loaded & { docId: string }>({ state: 'loading', docId: doc.id });

  useEffect(() => {
    let live = true;
    setLoaded({ state: 'loading', docId: doc.id });
    pdfUrl(literatureHost.root(), projectId, doc.id).then(
      (url) => live && setLoaded({ state: 'ready', url, docId: doc.id }),
      (err) => live && setLoaded({ state: 'failed', message: failureMessage(err), docId: doc.id }),
    );
    return () => {
      live = false;
      releasePdfUrl(projectId, doc.id);
    };
  }, [projectId, doc.id]);

  if (loaded.docId !== doc.id || loaded.state === 'loading') {
    return (
      <div className="pdf-viewer-center">
        <span className="spinner" aria-label="Cargando el PDF" />
      </div>
    );
  }
  if (loaded.state === 'failed') return <EmptyState icon="error" title="No se pudo abrir el PDF" body={loaded.message} />;

  const src = page ? `${loaded.url}#page=${page.n}` : loaded.url;
  return (
    <div className="pdf-viewer">
      <div className="muted pdf-viewer-bar">
        <span className="ellipsis" title={doc.name}>
          {doc.name}
        </span>
        {page && <span>Página {formatInt(page.n)}</span>}
        {typeof doc.sizeBytes === 'number' && <span className="num">{formatDocSize(doc.sizeBytes)}</span>}
      </div>
      <iframe key={page?.nonce ?? 0} className="pdf-viewer-frame" title={`Documento ${doc.name}`} src={src} />
      <div className="faint pdf-viewer-hint">Tocá «p. N» en un dato para ir a esa página del PDF</div>
    </div>
  );
}
