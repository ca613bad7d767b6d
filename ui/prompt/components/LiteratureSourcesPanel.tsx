// The Prompt tab's "Fuentes": the documents from which something went into
// the prompt or the labels, or a note that nothing did yet.
import { useAppStore } from '../../project/appStore';
import { Icon } from '../../shell/components';
import { documentsUsedInPrompt, extractionOf, shortCitation } from '../literature';
import './documents.css';

export function PromptSourcesPanel() {
  const documents = useAppStore((s) => s.project?.documents);
  const go = useAppStore((s) => s.go);
  if (!documents || documents.length === 0) return null;
  const used = documentsUsedInPrompt({ documents });
  const n = documents.length;
  return (
    <section className="panel prompt-sources" aria-label="Fuentes">
      <div className="panel-head">
        <span className="panel-title">Fuentes</span>
        <button type="button" className="docs-link prompt-sources-link" onClick={() => go({ kind: 'project', tab: 'documents' })}>
          Ver documentos
        </button>
      </div>
      <div className="prompt-sources-body">
        {used.length === 0 ? (
          <div className="muted">
            Hay {n} {n === 1 ? 'documento cargado' : 'documentos cargados'}, pero todavía no se agregó nada de la bibliografía al prompt.
          </div>
        ) : (
          used.map((doc) => {
            const title = extractionOf(doc)?.title;
            return (
              <div key={doc.id} className="prompt-source-row">
                <Icon name="file" size={14} />
                <span className="ellipsis">
                  <span className="prompt-source-cite">{shortCitation(doc)}</span>
                  {typeof title === 'string' && title.trim() !== '' && <span className="muted"> · {title}</span>}
                </span>
              </div>
            );
          })
        )}
      </div>
    </section>
  );
}
