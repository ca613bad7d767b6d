// A stored PDF in the web view's embedded PDF frame, at a requested page.
// The document's object URL is let go when the viewer closes or moves to
// another document, so memory does not grow with every PDF viewed. Until
// the frame's viewer is up (`watchPdfFrame`), a loading layer covers its
// empty page bar.
import { useEffect, useState } from 'react';
import type { BibliographyDocument } from '../../project/types';
import { EmptyState, MiddleCut } from '../../shell/components';
import { formatInt } from '../../shell/format';
import { failureMessage, formatDocSize, pdfUrl, releasePdfUrl } from '../bibliography';
import { watchPdfFrame } from '../pdfFrame';
import { literatureHost } from '../useLiterature';

/** A page to show; a new nonce asks again for the same page. */
export interface PageRequest {
  n: number;
  nonce: number;
}

/** The longest the opening layer covers a frame that never reports its load. */
const OPENING_LIMIT_MS = 15_000;

type Loaded = { state: 'loading' } | { state: 'ready'; url: string } | { state: 'failed'; message: string };

export function PdfViewer({ projectId, doc, page }: { projectId: string; doc: BibliographyDocument; page?: PageRequest }) {
  const [loaded, setLoaded] = useState<Loaded & { docId: string }>({ state: 'loading', docId: doc.id });
  // The frame that has loaded: its address and page request.
  const [shown, setShown] = useState<string | null>(null);
  const [frame, setFrame] = useState<HTMLIFrameElement | null>(null);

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

  // The frame to show; should it never report its load, the layer still goes after a while.
  const pending = loaded.state === 'ready' && loaded.docId === doc.id ? `${page ? `${loaded.url}#page=${page.n}` : loaded.url} ${page?.nonce ?? 0}` : null;
  useEffect(() => {
    if (pending === null) return;
    const timer = setTimeout(() => setShown(pending), OPENING_LIMIT_MS);
    return () => clearTimeout(timer);
  }, [pending]);
  useEffect(() => {
    if (pending === null || frame === null) return;
    return watchPdfFrame(frame, () => setShown(pending));
  }, [pending, frame]);

  if (loaded.docId !== doc.id || loaded.state === 'loading') {
    return (
      <div className="pdf-viewer-center">
        <span className="spinner" aria-label="Cargando el PDF" />
      </div>
    );
  }
  if (loaded.state === 'failed') return <EmptyState icon="error" title="No se pudo abrir el PDF" body={loaded.message} />;

  const src = page ? `${loaded.url}#page=${page.n}` : loaded.url;
  const opening = shown !== pending;
  return (
    <div className="pdf-viewer">
      <div className="muted pdf-viewer-bar">
        <MiddleCut text={doc.name} />
        {page && <span>Página {formatInt(page.n)}</span>}
        {typeof doc.sizeBytes === 'number' && <span className="num">{formatDocSize(doc.sizeBytes)}</span>}
      </div>
      <div className="pdf-viewer-stage" aria-busy={opening}>
        <iframe
          key={page?.nonce ?? 0}
          ref={setFrame}
          className={`pdf-viewer-frame${opening ? ' is-opening' : ''}`}
          title={`Documento ${doc.name}`}
          src={src}
        />
        {opening && (
          <div className="pdf-viewer-opening" role="status">
            <span className="spinner" aria-hidden="true" />
            <span>{page ? `Abriendo el PDF en la página ${formatInt(page.n)}…` : 'Abriendo el PDF…'}</span>
          </div>
        )}
      </div>
      <div className="faint pdf-viewer-hint">Tocá «p. N» en un dato para ir a esa página del PDF</div>
    </div>
  );
}
