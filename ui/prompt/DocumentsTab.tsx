// The project's Documentos tab: PDF papers and protocols in a list, the one
// selected shown in the embedded viewer, and what the AI read from it beside
// it; items marked across documents feed the prompt proposal.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { useAppStore } from '../project/appStore';
import type { BibliographyDocument } from '../project/types';
import { EmptyState, Icon } from '../shell/components';
import { formatInt } from '../shell/format';
import { importPdfs, pickPdfFiles, type PdfSource } from './bibliography';
import { DocumentList } from './components/DocumentsList';
import { ExtractionPanel } from './components/LiteratureExtractionPanel';
import { PromptProposalDialog } from './components/LiteratureProposalDialog';
import { PdfViewer, type PageRequest } from './components/PdfViewer';
import { selectedPairs } from './literature';
import { literatureHost, useItemSelection } from './useLiterature';
import { usePdfDrop } from './usePdfDrop';
import './components/documents.css';

export const PROPOSE_TOOLTIP = 'Marcá datos de los documentos (casilla de cada dato) para armar la propuesta';

export function DocumentsTab() {
  const project = useAppStore((s) => s.project);
  if (!project) return null;
  return <DocumentsScreen projectId={project.id} docs={project.documents ?? []} />;
}

function DocumentsScreen({ projectId, docs }: { projectId: string; docs: BibliographyDocument[] }) {
  const toast = useAppStore((s) => s.toast);
  const selection = useItemSelection(projectId);
  const [selectedId, setSelectedId] = useState<string | undefined>(undefined);
  const [page, setPage] = useState<PageRequest | undefined>(undefined);
  const [importing, setImporting] = useState(false);
  const [proposing, setProposing] = useState(false);

  const current = docs.find((d) => d.id === selectedId) ?? docs[0];
  const select = useCallback((id: string) => {
    setSelectedId(id);
    setPage(undefined);
  }, []);

  // A selection that disappears falls back to the first document, with no page.
  const currentId = current?.id;
  useEffect(() => setPage(undefined), [currentId]);

  const pairs = useMemo(() => selectedPairs(docs, selection.set), [docs, selection.set]);

  const add = useCallback(
    async (sources: PdfSource[]) => {
      if (sources.length === 0) return;
      setImporting(true);
      try {
        const before = new Set((literatureHost.project()?.documents ?? []).map((d) => d.id));
        const { added, errors } = await importPdfs(literatureHost, sources);
        if (added > 0) {
          toast(added === 1 ? 'Se agregó 1 documento' : `Se agregaron ${formatInt(added)} documentos`, 'ok');
          const fresh = (literatureHost.project()?.documents ?? []).find((d) => !before.has(d.id));
          if (fresh) select(fresh.id);
        }
        if (errors.length > 0) toast(`No se pudieron agregar: ${errors.join(' · ')}`, 'error');
      } finally {
        setImporting(false);
      }
    },
    [toast, select],
  );

  const pickAndAdd = useCallback(async () => {
    try {
      await add(await pickPdfFiles());
    } catch (err) {
      toast(String(err instanceof Error ? err.message : err), 'error');
    }
  }, [add, toast]);

  // Arrow keys walk the list unless the user is typing or holds a modifier.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
      if (e.metaKey || e.ctrlKey || e.altKey || docs.length === 0) return;
      const target = e.target as HTMLElement | null;
      if (target && (target.tagName === 'INPUT' || target.tagName === 'TEXTAREA' || target.tagName === 'SELECT')) return;
      e.preventDefault();
      const at = docs.findIndex((d) => d.id === currentId);
      const next = at < 0 ? 0 : e.key === 'ArrowDown' ? Math.min(docs.length - 1, at + 1) : Math.max(0, at - 1);
      select(docs[next].id);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [docs, currentId, select]);

  const drop = usePdfDrop((sources) => void add(sources));

  return (
    <div className="docs-tab">
      <header className="docs-head">
        <div className="docs-head-text">
          <h1 className="docs-title">Documentos</h1>
          <p className="muted docs-lead">
            Papers y protocolos: la IA los lee y extrae criterios para el prompt. Cada dato trae la página y la cita para verificarlo.
          </p>
        </div>
        {docs.length > 0 && (
          <button
            type="button"
            className="btn btn-primary"
            disabled={pairs.length === 0}
            title={pairs.length === 0 ? PROPOSE_TOOLTIP : undefined}
            onClick={() => setProposing(true)}
          >
            <Icon name="sparkle" size={14} />
            Proponer prompt desde la bibliografía
            {pairs.length > 0 && <span className="docs-count">· {formatInt(pairs.length)}</span>}
          </button>
        )}
      </header>

      {docs.length === 0 || !current ? (
        <div className={`panel docs-empty${drop.active ? ' over' : ''}`} {...drop.handlers}>
          <EmptyState
            icon="file"
            title="Agregá papers o protocolos"
            body="Subí los PDF que describen tu muestra, tinción y criterios de conteo. La IA los lee y te propone qué agregar al prompt y a las etiquetas, citando la página."
            action={
              <button type="button" className="btn btn-primary btn-lg" disabled={importing} onClick={() => void pickAndAdd()}>
                {importing ? <span className="spinner docs-spinner-white" /> : <Icon name="upload" size={15} />}
                Agregar PDF
              </button>
            }
          />
        </div>
      ) : (
        <div className="docs-columns">
          <DocumentList
            docs={docs}
            selectedId={current.id}
            onSelect={select}
            onAdd={add}
            onPick={pickAndAdd}
            importing={importing}
            selection={selection}
          />
          <section className="panel docs-viewer">
            <PdfViewer projectId={projectId} doc={current} page={page} />
          </section>
          <ExtractionPanel key={current.id} doc={current} selection={selection} onGoToPage={(n) => setPage({ n, nonce: Date.now() })} />
        </div>
      )}

      {proposing && (
        <PromptProposalDialog
          pairs={pairs}
          onClose={() => setProposing(false)}
          onDone={(changed) => {
            setProposing(false);
            if (changed) selection.clear();
          }}
        />
      )}
    </div>
  );
}
