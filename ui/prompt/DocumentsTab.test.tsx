import { StrictMode } from 'react';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { appStore } from '../project/appStore';
import { newProject } from '../project/model';
import type { BibliographyDocument, Extraction, ExtractionItem, Project } from '../project/types';
import { ProviderError } from '../providers/errors';
import { scriptedModel, settle, type ScriptedModel } from '../detection/scriptedModel';

const h = vi.hoisted(() => ({
  model: undefined as unknown as ScriptedModel,
  read: vi.fn(),
  remove: vi.fn(),
  write: vi.fn(),
  open: vi.fn(),
}));

vi.mock('../providers/client', () => ({
  callModel: (...args: Parameters<ScriptedModel['callModel']>) => h.model.callModel(...args),
}));
vi.mock('../providers/components/openExternalUrl', () => ({ openExternalUrl: h.open }));
vi.mock('../shell/services', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../shell/services')>()),
  documentService: { read: h.read, remove: h.remove, write: h.write },
}));

const { DocumentsTab } = await import('./DocumentsTab');
const { readingsInProgress } = await import('./literature');
const { resetItemSelectionsForTests } = await import('./useLiterature');
const { pdfUrl, pdfUrlCount } = await import('./bibliography');

const initial = appStore.getState();
const USAGE = { calls: 1, inputTokens: 1000, outputTokens: 500 };
const revoked: string[] = [];

const item = (id: string, extra: Partial<ExtractionItem> = {}): ExtractionItem => ({
  id,
  kind: 'rule',
  title: `Regla ${id}`,
  text: `Texto ${id}`,
  evidence: [{ page: 3, quote: 'Cells cut by the border were excluded' }],
  ...extra,
});

const extraction = (extra: Partial<Extraction> = {}): Extraction => ({
  title: 'Viabilidad celular con azul tripán',
  authors: ['Pérez, J.', 'Li X', 'Wu Y'],
  year: 2020,
  journal: 'Cytometry',
  doi: '10.1000/xyz',
  summary: 'Se cuentan células vivas y muertas.',
  items: [item('it_1'), item('it_2', { kind: 'label', labelName: 'Vivas', title: 'Vivas' })],
  provider: 'openai',
  model: 'gpt-5',
  at: Date.UTC(2025, 2, 5),
  usage: USAGE,
  ...extra,
});

function open(docs: BibliographyDocument[], extra: Partial<Project> = {}) {
  const project: Project = {
    ...newProject({ name: 'P', description: '', provider: 'openai', model: 'gpt-5' }, 1),
    id: 'p_1',
    labels: [{ id: 'l_v', name: 'Vivas', description: 'Sin azul', color: '#22c55e' }],
    prompt: { about: 'Células HeLa', rules: '', versions: [] },
    documents: docs,
    ...extra,
  };
  appStore.setState({
    project,
    online: true,
    toasts: [],
    keyStatus: { ...initial.keyStatus, openai: 'valid' },
    settings: { ...initial.settings, projectsDir: '/proyectos' },
  });
  return project;
}

const docs = () => appStore.getState().project!.documents!;

beforeEach(() => {
  h.model = scriptedModel();
  h.read.mockReset().mockResolvedValue(new Blob(['%PDF'], { type: 'application/pdf' }));
  h.remove.mockReset().mockResolvedValue(undefined);
  h.write.mockReset().mockResolvedValue(undefined);
  h.open.mockReset();
  revoked.length = 0;
  let n = 0;
  vi.spyOn(URL, 'createObjectURL').mockImplementation(() => `blob:pdf-${++n}`);
  vi.spyOn(URL, 'revokeObjectURL').mockImplementation((url) => void revoked.push(url));
  resetItemSelectionsForTests();
  readingsInProgress.clear();
});

afterEach(() => {
  cleanup();
  appStore.setState(initial, true);
  vi.restoreAllMocks();
});

describe('DocumentsTab', () => {
  it('invites to add PDFs when there are none', () => {
    open([]);
    render(<DocumentsTab />);
    expect(screen.getByText('Agregá papers o protocolos')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Agregar PDF' })).toBeTruthy();
    expect(screen.queryByText('Proponer prompt desde la bibliografía')).toBeNull();
  });

  it('imports only the PDFs of a drop, reports the refused ones and selects the first new document', async () => {
    open([]);
    render(<DocumentsTab />);
    const target = screen.getByText('Agregá papers o protocolos').closest('.panel')!;
    const drop = (files: File[]) => fireEvent.drop(target, { dataTransfer: { types: ['Files'], files } });
    drop([new File(['hola'], 'notas.txt', { type: 'text/plain' })]);
    await act(settle);
    expect(h.write).not.toHaveBeenCalled();
    expect(appStore.getState().toasts).toEqual([]);

    const big = new Uint8Array(31_457_281);
    big.set([0x25, 0x50, 0x44, 0x46]);
    drop([
      new File(['%PDF-1.4 /Type /Page'], 'uno.pdf'),
      new File(['foto'], 'foto.png', { type: 'image/png' }),
      // Read as it is, without copying 30 MB through a blob.
      { name: 'grande.PDF', type: '', arrayBuffer: async () => big.buffer } as unknown as File,
      new File(['%PDF-1.4'], 'dos', { type: 'application/pdf' }),
    ]);
    await waitFor(() => expect(appStore.getState().toasts).toHaveLength(2));
    expect(docs().map((d) => d.name)).toEqual(['uno.pdf', 'dos']);
    expect(appStore.getState().toasts.map((t) => [t.kind, t.text])).toEqual([
      ['ok', 'Se agregaron 2 documentos'],
      ['error', 'No se pudieron agregar: grande.PDF: supera los 30 MB que admiten los proveedores de IA'],
    ]);
    expect((await screen.findByTitle('Documento uno.pdf')).tagName).toBe('IFRAME');

    // A drop on the list adds after the others and shows the new one.
    fireEvent.drop(screen.getByRole('region', { name: 'Documentos' }), { dataTransfer: { types: ['Files'], files: [new File(['%PDF'], 'tres.pdf')] } });
    expect((await screen.findByTitle('Documento tres.pdf')).tagName).toBe('IFRAME');
    expect(docs().map((d) => d.name)).toEqual(['uno.pdf', 'dos', 'tres.pdf']);
  });

  it('lets go of the PDF URLs of a project that closes', async () => {
    open([]);
    await pdfUrl('/proyectos', 'p_1', 'doc_x');
    expect(pdfUrlCount()).toBe(1);
    appStore.setState({ project: null });
    await settle();
    expect(pdfUrlCount()).toBe(0);
    expect(revoked).toEqual(['blob:pdf-1']);
  });

  it('shows the selected PDF in the frame, goes to a cited page, and lets go of the URL when it closes', async () => {
    open([
      { id: 'doc_1', name: 'a.pdf', sizeBytes: 1_572_864, pages: 12, addedAt: 1, status: 'done', extraction: extraction() },
      { id: 'doc_2', name: 'b.pdf', sizeBytes: 900, addedAt: 2, status: 'pending' },
    ]);
    const view = render(<DocumentsTab />);
    const frame = (await screen.findByTitle('Documento a.pdf')) as HTMLIFrameElement;
    expect(frame.src).toBe('blob:pdf-1');
    expect(screen.getByText('1,5 MB')).toBeTruthy();
    fireEvent.click(screen.getAllByRole('button', { name: 'p. 3' })[0]);
    expect((screen.getByTitle('Documento a.pdf') as HTMLIFrameElement).src).toBe('blob:pdf-1#page=3');
    expect(screen.getByText('Página 3')).toBeTruthy();

    // Arrow Down moves to the next document and clears the page; typing does not.
    fireEvent.keyDown(screen.getByPlaceholderText('Ej.: criterios para distinguir apoptosis de necrosis'), { key: 'ArrowDown' });
    expect(screen.getByTitle('Documento a.pdf')).toBeTruthy();
    fireEvent.keyDown(window, { key: 'ArrowDown' });
    expect((await screen.findByTitle('Documento b.pdf')).getAttribute('src')).toBe('blob:pdf-2');
    expect(screen.getByText('1 KB')).toBeTruthy();
    await settle();
    expect(revoked).toEqual(['blob:pdf-1']);

    view.unmount();
    await settle();
    expect(revoked).toEqual(['blob:pdf-1', 'blob:pdf-2']);
    expect(pdfUrlCount()).toBe(0);
  });

  it('offers the DOI link only for a well-formed DOI', async () => {
    open([{ id: 'doc_1', name: 'a.pdf', addedAt: 1, status: 'done', extraction: extraction({ doi: 'https://dx.doi.org/10.1000/a b' }) }]);
    const view = render(<DocumentsTab />);
    expect(screen.getByText('Pérez et al. · 2020 · Cytometry')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'DOI' })).toBeNull();
    view.unmount();

    open([{ id: 'doc_1', name: 'a.pdf', addedAt: 1, status: 'done', extraction: extraction({ doi: ' http://doi.org/10.1000/x?y ' }) }]);
    render(<DocumentsTab />);
    fireEvent.click(screen.getByRole('button', { name: 'DOI' }));
    expect(h.open).toHaveBeenCalledWith('https://doi.org/10.1000/x%3Fy');
  });

  it('words a stored failure as a failed reading and an interrupted one with its banner', () => {
    open([
      { id: 'doc_1', name: 'a.pdf', addedAt: 1, status: 'error', error: 'La respuesta del modelo no es JSON válido' },
      { id: 'doc_2', name: 'b.pdf', addedAt: 2, status: 'analyzing' },
    ]);
    render(<DocumentsTab />);
    const alert = screen.getByRole('alert');
    expect(within(alert).getByText('No se pudo leer el documento')).toBeTruthy();
    expect(within(alert).getByText('La respuesta del modelo no es JSON válido')).toBeTruthy();
    expect(within(alert).getByRole('button', { name: 'Reintentar' })).toBeTruthy();
    expect(screen.getByText('Interrumpido')).toBeTruthy();
    fireEvent.keyDown(window, { key: 'ArrowDown' });
    expect(screen.getByText('La lectura se interrumpió (se cerró la app). Volvé a analizar.')).toBeTruthy();
    expect((screen.getByRole('button', { name: /Analizar con IA/ }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('reads a document after the estimate and shows a fresh missing-key failure with the settings way out', async () => {
    open([{ id: 'doc_1', name: 'a.pdf', sizeBytes: 150_000, addedAt: 1, status: 'pending' }]);
    render(<DocumentsTab />);
    fireEvent.click(screen.getByRole('button', { name: /Analizar con IA/ }));
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByText('≈ 6.660')).toBeTruthy();
    expect(within(dialog).getByText(/se calcula por el tamaño/)).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: /Analizar/ }));
    await h.model.waitForCalls(1);
    expect(screen.getByText('Leyendo el documento…')).toBeTruthy();
    await act(async () => {
      h.model.calls[0].fail(new ProviderError('NO_KEY', 'No hay API key cargada para este proveedor'));
      await settle();
    });
    const alert = screen.getByRole('alert');
    expect(within(alert).getByText('Falta la API key')).toBeTruthy();
    expect(within(alert).getByRole('button', { name: 'Configurar' })).toBeTruthy();
    expect(docs()[0]).toMatchObject({ status: 'error', error: 'No hay API key cargada para este proveedor' });
  });

  it('blocks a reading while offline', () => {
    open([{ id: 'doc_1', name: 'a.pdf', addedAt: 1, status: 'pending' }]);
    appStore.setState({ online: false });
    render(<DocumentsTab />);
    fireEvent.click(screen.getByRole('button', { name: /Analizar con IA/ }));
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByText('Sin conexión a internet.')).toBeTruthy();
    expect((within(dialog).getByRole('button', { name: /^Analizar$/ }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('shows stored items that lack evidence, kind or title, and leaves out those without text', () => {
    const stored = {
      ...extraction(),
      items: [
        { id: 'it_a', kind: 'rule', title: 'Sin evidencia', text: 'Contar solo células enteras' },
        { id: 'it_b', kind: 7, text: 'Otro dato', evidence: 'p. 3' },
        { id: 'it_c', kind: 'rule', title: 'Vacío', text: 5 },
        'suelto',
      ],
    };
    open([{ id: 'doc_1', name: 'a.pdf', addedAt: 1, status: 'done', extraction: stored as unknown as Extraction, queries: 'x' }]);
    render(<DocumentsTab />);
    expect(screen.getByText('Contar solo células enteras')).toBeTruthy();
    expect(screen.getByText('Otro dato')).toBeTruthy();
    expect(screen.queryByText('Vacío')).toBeNull();
  });

  it('applies an item to the rules and undoes it from the notification', () => {
    open([{ id: 'doc_1', name: 'a.pdf', addedAt: 1, status: 'done', extraction: extraction() }]);
    render(<DocumentsTab />);
    // Label items come before rules.
    fireEvent.click(screen.getAllByRole('button', { name: /Lógica y reglas/ })[1]);
    expect(appStore.getState().project!.prompt.rules).toBe('- Texto it_1 [Pérez et al. 2020, p. 3]');
    const toast = appStore.getState().toasts.at(-1)!;
    expect(toast.text).toBe('Agregado a «Lógica y reglas»');
    act(() => toast.action!.run());
    expect(appStore.getState().project!.prompt.rules).toBe('');
  });

  it('deletes a document with its extraction after asking', async () => {
    open([
      { id: 'doc_1', name: 'a.pdf', addedAt: 1, status: 'done', extraction: extraction() },
      { id: 'doc_2', name: 'b.pdf', addedAt: 2, status: 'pending' },
    ]);
    render(<DocumentsTab />);
    fireEvent.click(screen.getByRole('button', { name: 'Quitar a.pdf' }));
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByText(/Se borra «Viabilidad celular con azul tripán» del proyecto/)).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Quitar' }));
    await act(settle);
    expect(h.remove).toHaveBeenCalledWith('/proyectos', 'p_1', 'doc_1');
    expect(docs().map((d) => d.id)).toEqual(['doc_2']);
    expect(await screen.findByTitle('Documento b.pdf')).toBeTruthy();
  });
});

describe('PromptProposalDialog', () => {
  const REPLY = JSON.stringify({
    about: 'Células HeLa con azul tripán [Pérez et al. 2020, p. 3].',
    rules: '- Excluir cortadas [Pérez et al. 2020, p. 3]',
    labels: [{ name: 'vivas', description: 'Sin tinción azul.' }],
    newLabels: [{ name: 'Apoptóticas', description: 'Núcleo condensado.' }],
  });

  function openWithMarks() {
    open([{ id: 'doc_1', name: 'a.pdf', addedAt: 1, status: 'done', extraction: extraction() }]);
    render(
      <StrictMode>
        <DocumentsTab />
      </StrictMode>,
    );
    const propose = screen.getByRole('button', { name: /Proponer prompt desde la bibliografía/ }) as HTMLButtonElement;
    expect(propose.disabled).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Marcar todo' }));
    expect(propose.textContent).toContain('· 2');
    fireEvent.click(propose);
  }

  it('makes exactly one request per opening, even when effects run twice, and one more per "Generar otra"', async () => {
    openWithMarks();
    await settle();
    expect(h.model.calls).toHaveLength(1);
    expect(screen.getByText('Redactando la propuesta con las fuentes citadas…')).toBeTruthy();
    await act(async () => {
      h.model.calls[0].reply(REPLY, { calls: 1, inputTokens: 2000, outputTokens: 1000 });
      await settle();
    });
    expect(screen.getByText('2 datos de 1 documento · OpenAI · US$ 0,01')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /Generar otra/ }));
    await settle();
    expect(h.model.calls).toHaveLength(2);
    await act(async () => {
      h.model.calls[1].reply(REPLY, USAGE);
      await settle();
    });
    // Nothing applied: "Listo" keeps the marks, and opening again asks once more.
    fireEvent.click(screen.getByRole('button', { name: 'Listo' }));
    fireEvent.click(screen.getByRole('button', { name: /Proponer prompt desde la bibliografía/ }));
    await settle();
    expect(h.model.calls).toHaveLength(3);
  });

  it('keeps one backup version, holds the applied marks across "Generar otra", and clears the marks on "Listo"', async () => {
    openWithMarks();
    await act(async () => {
      await settle();
      h.model.calls[0].reply(REPLY, USAGE);
      await settle();
    });
    const dialog = screen.getByRole('dialog');
    const applyButtons = () => within(dialog).getAllByRole('button', { name: /Aplicar|Aplicado|Igual al actual/ });
    fireEvent.click(applyButtons()[0]);
    fireEvent.click(applyButtons()[1]);
    const prompt = appStore.getState().project!.prompt;
    expect(prompt.about).toBe('Células HeLa con azul tripán [Pérez et al. 2020, p. 3].');
    expect(prompt.versions.map((v) => v.name)).toEqual([expect.stringMatching(/^Antes de bibliografía /)]);
    expect(prompt.versions[0].about).toBe('Células HeLa');

    fireEvent.click(within(dialog).getByRole('button', { name: /Generar otra/ }));
    await act(async () => {
      await settle();
      h.model.calls[1].reply(REPLY, USAGE);
      await settle();
    });
    expect(applyButtons().map((b) => [b.textContent, (b as HTMLButtonElement).disabled])).toEqual([
      ['Aplicado', true],
      ['Aplicado', true],
      ['Aplicar', false],
    ]);
    fireEvent.click(within(dialog).getByRole('button', { name: /Crear etiqueta/ }));
    expect(appStore.getState().project!.labels.map((l) => l.name)).toEqual(['Vivas', 'Apoptóticas']);
    expect(within(dialog).getByRole('button', { name: /Creada/ })).toBeTruthy();

    fireEvent.click(within(dialog).getByRole('button', { name: 'Listo' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect((screen.getByRole('button', { name: /Proponer prompt/ }) as HTMLButtonElement).disabled).toBe(true);
    expect(h.model.calls).toHaveLength(2);
  });

  it('shows a failed proposal with the error table and changes nothing', async () => {
    openWithMarks();
    const before = appStore.getState().project;
    await act(async () => {
      await settle();
      h.model.calls[0].reply('No puedo ayudar con eso.');
      await settle();
    });
    expect(screen.getByRole('alert').textContent).toBe(
      'Respuesta inesperada. El modelo no devolvió detecciones en el formato esperado. Probá de nuevo o con otro modelo.',
    );
    expect(appStore.getState().project).toBe(before);
  });
});
