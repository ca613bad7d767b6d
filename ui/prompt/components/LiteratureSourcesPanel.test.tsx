import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { appStore } from '../../project/appStore';
import { newProject } from '../../project/model';
import type { BibliographyDocument } from '../../project/types';
import { PromptSourcesPanel } from './LiteratureSourcesPanel';

const initial = appStore.getState();
const usage = { calls: 1, inputTokens: 0, outputTokens: 0 };

function open(documents: BibliographyDocument[] | undefined) {
  appStore.setState({ project: { ...newProject({ name: 'P', description: '', provider: 'openai', model: 'gpt-5' }, 1), documents } });
}

afterEach(() => {
  cleanup();
  appStore.setState(initial, true);
});

describe('PromptSourcesPanel', () => {
  it('is not shown without documents', () => {
    open(undefined);
    const { container } = render(<PromptSourcesPanel />);
    expect(container.innerHTML).toBe('');
  });

  it('says how many documents there are while nothing of them is in the prompt', () => {
    open([{ id: 'doc_1', name: 'a.pdf' }]);
    render(<PromptSourcesPanel />);
    expect(screen.getByText('Hay 1 documento cargado, pero todavía no se agregó nada de la bibliografía al prompt.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Ver documentos' }));
    expect(appStore.getState().view).toEqual({ kind: 'project', tab: 'documents' });
  });

  it('lists the documents used, from the extraction or a question, in document order', () => {
    const item = (id: string, appliedTo?: string[]) => ({ id, kind: 'rule' as const, title: 't', text: 'x', evidence: [], appliedTo });
    open([
      { id: 'doc_1', name: 'sin-uso.pdf', extraction: { items: [item('it_1', [])], provider: 'openai', model: 'gpt-5', at: 1, usage } },
      { id: 'doc_2', name: 'b.pdf', queries: [{ id: 'q_1', question: 'q', items: [item('it_2', ['rules'])], at: 1, usage }] },
      {
        id: 'doc_3',
        name: 'c.pdf',
        extraction: { authors: ['Rossi, A.'], year: 2019, title: 'Conteo', items: [item('it_3', ['label:l_1'])], provider: 'openai', model: 'gpt-5', at: 1, usage },
      },
    ]);
    render(<PromptSourcesPanel />);
    const rows = [...document.querySelectorAll('.prompt-source-row')].map((r) => r.textContent);
    expect(rows).toEqual(['b', 'Rossi 2019 · Conteo']);
  });
});
