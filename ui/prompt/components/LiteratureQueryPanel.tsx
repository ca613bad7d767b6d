// Single questions to a document ("Extraer un dato puntual"): one request
// per question, never a chat; every answer stays listed, newest first.
import { useState } from 'react';
import { useAppStore } from '../../project/appStore';
import type { BibliographyDocument } from '../../project/types';
import { formatUsd } from '../../project/prices';
import { Icon } from '../../shell/components';
import { formatDateTime } from '../../shell/format';
import { askDocument, deleteQuery, queriesOf, usageCost } from '../literature';
import { literatureHost, type ItemSelection } from '../useLiterature';
import { DocumentErrorBanner } from './LiteratureErrorBanner';
import { ExtractedItemCard } from './LiteratureItemCard';

export interface TargetedQueryPanelProps {
  doc: BibliographyDocument;
  selection: ItemSelection;
  onGoToPage: (page: number) => void;
}

export function TargetedQueryPanel({ doc, selection, onGoToPage }: TargetedQueryPanelProps) {
  const project = useAppStore((s) => s.project);
  const prices = useAppStore((s) => s.settings.prices);
  const toast = useAppStore((s) => s.toast);
  const [question, setQuestion] = useState('');
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<{ error: unknown; question: string } | undefined>(undefined);

  const ask = (text: string) => {
    if (text.trim() === '' || running) return;
    setError(undefined);
    setRunning(true);
    askDocument(literatureHost, doc, text).then(
      (query) => {
        setRunning(false);
        setQuestion('');
        const n = query.items.length;
        if (n === 0) toast('El documento no tiene esa información', 'info');
        else toast(n === 1 ? 'Se encontró 1 dato' : `Se encontraron ${n} datos`, 'ok');
      },
      (err) => {
        setRunning(false);
        setError({ error: err ?? new Error('Error desconocido'), question: text });
      },
    );
  };

  return (
    <div className="docs-queries">
      <h3 className="docs-section-title">Extraer un dato puntual</h3>
      <div className="docs-query-row">
        <input
          className="input"
          placeholder="Ej.: criterios para distinguir apoptosis de necrosis"
          value={question}
          disabled={running}
          onChange={(e) => setQuestion(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              ask(question);
            }
          }}
        />
        <button
          type="button"
          className="btn btn-sm"
          title="Una sola consulta al documento (no es un chat)"
          disabled={question.trim() === '' || running}
          onClick={() => ask(question)}
        >
          {running ? <span className="spinner" /> : <Icon name="sparkle" size={13} />}
          Extraer
        </button>
      </div>
      {error && <DocumentErrorBanner error={error.error} onRetry={() => ask(error.question)} />}
      {queriesOf(doc).map((query) => (
        <div key={query.id} className="docs-query">
          <div className="docs-query-head">
            <div className="docs-query-text">
              <div className="docs-query-question">«{query.question}»</div>
              <div className="faint">
                {formatDateTime(query.at)} · {formatUsd(project ? usageCost(project, query.usage, prices) : undefined)}
              </div>
            </div>
            <button
              type="button"
              className="btn btn-ghost btn-sm btn-icon"
              title="Quitar"
              aria-label="Quitar"
              onClick={() => deleteQuery(literatureHost, doc.id, query.id)}
            >
              <Icon name="close" size={13} />
            </button>
          </div>
          {query.items.length > 0 ? (
            query.items.map((item) => <ExtractedItemCard key={item.id} doc={doc} item={item} selection={selection} onGoToPage={onGoToPage} />)
          ) : (
            <div className="muted">No aparece en el documento.</div>
          )}
        </div>
      ))}
    </div>
  );
}
