import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../images/imageCache', () => ({
  pinImageUrl: () => ({ url: new Promise<string>(() => {}), release: () => {} }),
  pinThumbnailUrl: () => ({ url: new Promise<string>(() => {}), release: () => {} }),
  pinDisplayImageUrl: () => ({ url: new Promise<string>(() => {}), release: () => {} }),
  evictImage: () => {},
}));
const importer = vi.hoisted(() => ({ importImages: vi.fn() }));
vi.mock('../../images/importImages', async (original) => ({
  ...(await original<typeof import('../../images/importImages')>()),
  importImages: importer.importImages,
}));

const { appStore } = await import('../../project/appStore');
const { newProject } = await import('../../project/model');
const { BatchPanel } = await import('./BatchPanel');
const { AnalysisTab } = await import('./AnalysisTab');

import type { Analysis, AnalysisImage, AnalysisImageStatus, AnalysisStatus, Project } from '../../project/types';
import type { RunnerState } from '../../project/batchRunner';

const initial = appStore.getState();
let seq = 0;
const img = (status: AnalysisImageStatus, patch: Partial<AnalysisImage> = {}): AnalysisImage => ({
  id: `img_${++seq}`,
  name: `foto ${seq}.png`,
  width: 10,
  height: 10,
  status,
  detections: [],
  ...patch,
});
const an = (id: string, status: AnalysisStatus, images: AnalysisImage[], patch: Partial<Analysis> = {}): Analysis => ({
  id,
  name: `Lote ${id}`,
  createdAt: 1,
  status,
  images,
  ...patch,
});

const runAnalysis = vi.fn(async () => {});
const toast = vi.fn();

function open(analyses: Analysis[], runner: Partial<RunnerState> = {}) {
  const project: Project = { ...newProject({ name: 'P', description: '', provider: 'gemini', model: 'gemini-2.5-flash' }), analyses };
  appStore.setState({
    project,
    runner: { analysisId: null, active: false, pauseRequested: false, cancelRequested: false, ...runner },
    saveNow: vi.fn(async () => {}),
    runAnalysis,
    toast,
  });
}
const current = (id: string) => appStore.getState().project!.analyses.find((a) => a.id === id)!;

/** The panel on the store's copy of the analysis, as the tab keeps it. */
function Host({ id, ...props }: { id: string; onOpenImage: () => void; onOpenQueue: () => void; onSelectAnalysis: () => void }) {
  const analysis = appStore((s) => s.project?.analyses.find((a) => a.id === id));
  return analysis ? <BatchPanel analysis={analysis} {...props} /> : null;
}

function renderPanel(id: string) {
  const props = { onOpenImage: vi.fn(), onOpenQueue: vi.fn(), onSelectAnalysis: vi.fn() };
  render(<Host id={id} {...props} />);
  return { ...props, unsub: () => {}, user: userEvent.setup() };
}

const buttonTexts = () =>
  within(document.querySelector('.run-controls') ?? document.createElement('div'))
    .queryAllByRole('button')
    .map((b) => `${b.textContent}${(b as HTMLButtonElement).disabled ? ' (off)' : ''}`);

beforeEach(() => {
  appStore.setState(initial, true);
  runAnalysis.mockClear();
  toast.mockClear();
  importer.importImages.mockReset();
});
afterEach(cleanup);

describe('BatchPanel run controls by state', () => {
  it.each<[string, AnalysisStatus, AnalysisImageStatus[], Partial<RunnerState>, string[]]>([
    ['draft with pending images', 'draft', ['pending', 'pending'], {}, ['Analizar 2']],
    ['draft without images', 'draft', [], {}, ['Analizar (off)']],
    ['paused', 'paused', ['done', 'pending'], {}, ['Reanudar', 'Ver resultados']],
    ['cancelled with pending images', 'cancelled', ['pending'], {}, ['Analizar pendientes']],
    ['done with errors', 'done', ['done', 'error'], {}, ['Reintentar con error']],
    ['running', 'running', ['running', 'pending'], { analysisId: 'a1', active: true }, ['Pausar', 'Cancelar']],
    ['running, pause requested', 'running', ['running'], { analysisId: 'a1', active: true, pauseRequested: true }, ['Pausar (off)', 'Cancelar']],
    ['paused while another runs', 'paused', ['pending', 'done'], { analysisId: 'a2', active: true }, ['Reanudar (off)', 'Ver resultados (off)']],
  ])('%s', (_, status, statuses, runner, expected) => {
    open([an('a1', status, statuses.map((s) => img(s))), an('a2', 'running', [img('running')])], runner);
    renderPanel('a1');
    expect(buttonTexts()).toEqual(expected);
    expect(screen.getByRole('button', { name: 'Más acciones del análisis' })).toBeInTheDocument();
  });

  it('a locked analysis has no run controls and a read-only name', () => {
    open([an('a1', 'done', [img('done'), img('error')], { locked: { at: 0, by: 'ana@lab' } })]);
    renderPanel('a1');
    expect(buttonTexts()).toEqual([]);
    expect(screen.getByLabelText('Nombre del análisis')).toHaveAttribute('readonly');
    expect(screen.getByText('Bloqueado').closest('[title]')).toHaveAttribute('title', expect.stringMatching(/^Bloqueado por ana@lab · /));
  });

  it('resumes at once, retries errors, and asks before cancelling', async () => {
    open([an('a1', 'paused', [img('pending'), img('error')])]);
    const { user, unsub } = renderPanel('a1');
    await user.click(screen.getByRole('button', { name: 'Reanudar' }));
    expect(runAnalysis).toHaveBeenLastCalledWith('a1');
    await user.click(screen.getByRole('button', { name: 'Reintentar con error' }));
    expect(runAnalysis).toHaveBeenLastCalledWith('a1', { retryErrors: true });
    unsub();
    cleanup();

    open([an('a1', 'running', [img('done'), img('running'), img('pending')])], { analysisId: 'a1', active: true });
    const requestCancel = vi.fn();
    appStore.setState({ requestCancel });
    const second = renderPanel('a1');
    await second.user.click(screen.getByRole('button', { name: 'Cancelar' }));
    const dialog = screen.getByRole('dialog');
    expect(dialog).toHaveTextContent('Se detiene después de las imágenes en curso. Los resultados ya obtenidos (1 imagen) se conservan');
    await second.user.click(within(dialog).getByRole('button', { name: 'Cancelar análisis' }));
    expect(requestCancel).toHaveBeenCalledTimes(1);
    second.unsub();
  });

  it('"Analizar" opens the analyze dialog, whose confirmation starts the run', async () => {
    open([an('a1', 'draft', [img('pending')])]);
    appStore.setState({ keyStatus: { ...appStore.getState().keyStatus, gemini: 'valid' }, online: true });
    appStore.getState().updateProject((p) => ({ ...p, labels: [{ id: 'l1', name: 'Célula', description: '', color: '#f00' }] }));
    const { user, unsub } = renderPanel('a1');
    await user.click(screen.getByRole('button', { name: 'Analizar 1' }));
    const dialog = screen.getByRole('dialog');
    await user.click(within(dialog).getByRole('button', { name: 'Analizar' }));
    expect(runAnalysis).toHaveBeenCalledWith('a1');
    unsub();
  });
});

describe('BatchPanel banners and progress', () => {
  it('after NO_KEY offers "Revisar clave"; after RATE_LIMIT only the message', async () => {
    open([an('a1', 'paused', [img('pending')])], { analysisId: 'a1', error: { code: 'NO_KEY', message: 'Falta la clave' } });
    const { user, unsub } = renderPanel('a1');
    const banner = screen.getByRole('alert');
    expect(banner).toHaveTextContent('El análisis se pausó. Falta la clave');
    await user.click(within(banner).getByRole('button', { name: 'Revisar clave' }));
    expect(appStore.getState().view).toEqual({ kind: 'settings', from: 'project' });
    unsub();
    cleanup();

    open([an('a1', 'paused', [img('pending')])], { analysisId: 'a1', error: { code: 'RATE_LIMIT', message: 'Límite' } });
    renderPanel('a1');
    expect(screen.getByRole('alert')).toHaveTextContent('El análisis se pausó. Límite');
    expect(within(screen.getByRole('alert')).queryByRole('button')).toBeNull();
  });

  it('after COST_CAP opens the raise-cap dialog', async () => {
    open([an('a1', 'paused', [img('pending')], { costCapUsd: 0.5 })], { analysisId: 'a1', error: { code: 'COST_CAP', message: 'Tope' } });
    const { user, unsub } = renderPanel('a1');
    await user.click(screen.getByRole('button', { name: 'Subir tope y reanudar' }));
    expect(screen.getByRole('dialog')).toHaveTextContent('Subir tope de gasto');
    unsub();
  });

  it('shows progress with done + error over all images and the pending count while paused', () => {
    const usage = { calls: 2, inputTokens: 1200, outputTokens: 300 };
    open([an('a1', 'paused', [img('done'), img('error'), img('pending'), img('pending')], { usage, durationMs: 65000 })]);
    renderPanel('a1');
    const block = document.querySelector('.batch-progress')!;
    expect(block.querySelector('.progress')).toHaveClass('paused');
    expect((block.querySelector('.progress > div') as HTMLElement).style.width).toBe('50%');
    expect(block).toHaveTextContent('2 / 4 imágenes');
    expect(block).toHaveTextContent('1 min 5 s');
    expect(block).toHaveTextContent('1.500 tokens');
    expect(block).toHaveTextContent('Pausado · 2 imágenes pendientes');
  });

  it('sums up a finished analysis and opens the results focused on it', async () => {
    const det = { shape: 'rect' as const, x: 0, y: 0, w: 0.1, h: 0.1, labelId: 'l', source: 'ai' as const };
    open([an('a1', 'done', [img('done', { detections: [{ id: 'd1', ...det }, { id: 'd2', ...det }] })], { durationMs: 42000 })]);
    const { user } = renderPanel('a1');
    const banner = screen.getByRole('status');
    expect(banner).toHaveClass('info');
    expect(banner).toHaveTextContent('Análisis terminado: 2 células en 1 imagen · 42 s');
    await user.click(within(banner).getByRole('button', { name: 'Ver resultados' }));
    expect(appStore.getState().view).toEqual({ kind: 'project', tab: 'results' });
    expect(appStore.getState().focus).toEqual({ analysisId: 'a1' });
  });
});

describe('BatchPanel failed images', () => {
  const reason = 'Unable to process input image. Please retry.';

  it('a finished run with some failed images says how many and the first reason, in a warning', () => {
    const det = { id: 'd1', shape: 'rect' as const, x: 0, y: 0, w: 0.1, h: 0.1, labelId: 'l', source: 'ai' as const };
    open([an('a1', 'done', [img('error', { error: reason }), img('done', { detections: [det] }), img('error', { error: 'otro' })], { durationMs: 42000 })]);
    renderPanel('a1');
    const banner = screen.getByRole('alert');
    expect(banner).toHaveClass('warn');
    expect(banner).toHaveTextContent(`Análisis terminado: 1 célula en 1 imagen · 42 s · 2 imágenes con errorPrimer error: ${reason}`);
    expect(within(banner).getByRole('button', { name: 'Ver resultados' })).toBeInTheDocument();
    expect(document.querySelector('.batch-status')).toHaveTextContent('Listo');
  });

  it('a finished run in which every image failed is not shown as done', () => {
    open([an('a1', 'done', [img('error', { error: reason }), img('error', { error: 'otro' }), img('error')], { durationMs: 3000 })]);
    renderPanel('a1');
    const banner = screen.getByRole('alert');
    expect(banner).toHaveClass('danger');
    expect(banner).toHaveTextContent(`Ninguna imagen se pudo analizar: 3 imágenes con error · 3 sPrimer error: ${reason}`);
    expect(banner).not.toHaveTextContent('Análisis terminado');
    expect(within(banner).queryByRole('button', { name: 'Ver resultados' })).toBeNull();
    const status = document.querySelector('.batch-status') as HTMLElement;
    expect(status).toHaveTextContent('Con error');
    expect(status.style.color).toBe('var(--danger)');
  });

  it('a paused run with failed images says so too', () => {
    open([an('a1', 'paused', [img('error', { error: reason }), img('pending')])]);
    renderPanel('a1');
    expect(screen.getByRole('alert')).toHaveTextContent(`1 imagen con error. Primer error: ${reason}`);
  });
});

describe('BatchPanel images whose detection left something out', () => {
  const unknown = 'La IA devolvió 9 detecciones con etiquetas desconocidas («Célula»); no se contaron.';
  const tiny = '1 detección con una caja demasiado chica (casi un punto); no se contó.';
  const det = { id: 'd1', shape: 'rect' as const, x: 0, y: 0, w: 0.1, h: 0.1, labelId: 'l', source: 'ai' as const };

  it('a run whose every detection was dropped is no clean success: the banner counts the images with texts and names the first', () => {
    open([an('a1', 'done', [img('done', { issues: [unknown] }), img('done', { issues: [unknown] }), img('done', { detections: [det] })], { durationMs: 5000 })]);
    renderPanel('a1');
    const banner = screen.getByRole('alert');
    expect(banner).toHaveClass('warn');
    expect(banner).toHaveTextContent(`Análisis terminado: 1 célula en 3 imágenes · 5 s · 2 imágenes con avisosPrimer aviso: ${unknown}`);
    expect(banner).not.toHaveTextContent('Sin errores');
    expect(within(banner).getByRole('button', { name: 'Ver resultados' })).toBeInTheDocument();
    // Nor is the analysis shown as plainly done.
    const status = document.querySelector('.batch-status') as HTMLElement;
    expect(status).toHaveTextContent('Con avisos');
    expect(status.style.color).toBe('var(--warn)');
  });

  it("the card of such an image says «Con avisos» in place of «Listo», with its texts on hover and focus and for screen readers", async () => {
    open([an('a1', 'done', [img('done', { issues: [unknown, tiny] }), img('done', { detections: [det], issues: [tiny] }), img('done', { detections: [det] })])]);
    const { user, onOpenImage } = renderPanel('a1');
    const cards = Array.from(document.querySelectorAll('.batch-card'));
    const marks = cards.map((c) => c.querySelector('.issue-mark'));
    expect(marks.map((m) => m?.textContent ?? null)).toEqual([expect.stringContaining('Con avisos'), expect.stringContaining('Con avisos'), null]);
    expect(cards[2]).toHaveTextContent('Listo');
    // Only the card that kept none of the AI's detections is outlined as not done well.
    expect(cards.map((c) => c.classList.contains('lost'))).toEqual([true, false, false]);
    const mark = within(cards[0] as HTMLElement).getByRole('button', { name: 'Con avisos' });
    expect(mark).toHaveAccessibleDescription(`${unknown} ${tiny}`);
    expect(screen.queryByRole('tooltip')).toBeNull();
    await user.hover(mark);
    expect(screen.getByRole('tooltip')).toHaveTextContent(`${unknown}${tiny}`);
    await user.unhover(mark);
    expect(screen.queryByRole('tooltip')).toBeNull();
    act(() => mark.focus());
    expect(screen.getByRole('tooltip')).toHaveTextContent(unknown);
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('tooltip')).toBeNull();
    // Pressing the mark shows its texts and does not open the image.
    await user.click(mark);
    expect(onOpenImage).not.toHaveBeenCalled();
    expect(screen.getByRole('tooltip')).toBeInTheDocument();
  });
});

describe('BatchPanel images', () => {
  it('the grid filter hides empty states unless selected, and cards open only done or error images', async () => {
    open([an('a1', 'paused', [img('done'), img('pending'), img('error')])]);
    const { user, onOpenImage } = renderPanel('a1');
    const group = screen.getByRole('group', { name: 'Filtrar por estado' });
    expect(within(group).getAllByRole('button').map((b) => b.textContent)).toEqual(['Todas 3', 'Pendiente 1', 'Listo 1', 'Con error 1']);
    await user.click(document.querySelector('[data-status="pending"]')!);
    expect(onOpenImage).not.toHaveBeenCalled();
    await user.click(document.querySelector('[data-status="done"]')!);
    expect(onOpenImage).toHaveBeenCalledWith(expect.stringMatching(/^img_/));
    await user.click(within(group).getByRole('button', { name: 'Listo 1' }));
    expect(document.querySelectorAll('.batch-card')).toHaveLength(1);
  });

  it('clearing the name and leaving the field stores "Análisis sin nombre"', async () => {
    open([an('a1', 'draft', [])]);
    const { user, unsub } = renderPanel('a1');
    const field = screen.getByLabelText('Nombre del análisis');
    await user.clear(field);
    expect(current('a1').name).toBe('');
    await user.tab();
    expect(current('a1').name).toBe('Análisis sin nombre');
    unsub();
  });

  it('refuses files dropped on a running analysis and imports nothing', async () => {
    open([an('a1', 'running', [img('running')])], { analysisId: 'a1', active: true });
    renderPanel('a1');
    const panel = document.querySelector('.batch-panel')!;
    const dataTransfer = { types: ['Files'], files: [new File([new Uint8Array([1])], 'b.png')], items: [] };
    fireEvent.dragEnter(panel, { dataTransfer });
    expect(screen.getByText('Este análisis no admite más imágenes')).toBeInTheDocument();
    fireEvent.drop(panel, { dataTransfer });
    await act(async () => new Promise((r) => setTimeout(r, 20)));
    expect(toast).toHaveBeenCalledWith('Esperá a que termine o pausá el análisis', 'error');
    expect(importer.importImages).not.toHaveBeenCalled();
  });

  it('imports dropped files as pending images with wells from their names, and reports the failures', async () => {
    open([an('a1', 'draft', [img('pending', { name: 'A01.png' })])]);
    appStore.setState({ toast });
    importer.importImages.mockImplementation(async (_root, _project, sources: { name: string }[], progress: (d: number, t: number) => void) => {
      progress(1, sources.length);
      return {
        images: [{ id: 'img_new', name: 'B02.png', width: 4, height: 4 }],
        errors: ['roto.png: No se pudo leer la imagen', 'otro.png: No se pudo leer la imagen'],
      };
    });
    const { unsub } = renderPanel('a1');
    const panel = document.querySelector('.batch-panel')!;
    const files = ['B02.png', 'roto.png', 'otro.png'].map((n) => new File([new Uint8Array([1])], n));
    const dataTransfer = { types: ['Files'], files, items: [] };
    fireEvent.dragEnter(panel, { dataTransfer });
    expect(screen.getByText('Soltá las imágenes para agregarlas al lote')).toBeInTheDocument();
    fireEvent.drop(panel, { dataTransfer });
    await vi.waitFor(() => expect(current('a1').images).toHaveLength(2));
    const added = current('a1').images[1];
    expect(added).toMatchObject({ id: 'img_new', status: 'pending', detections: [], well: 'B02' });
    expect(current('a1').images[0].well).toBe('A01');
    expect(current('a1').plate).toEqual({ format: 96 });
    expect(toast).toHaveBeenCalledWith('No se pudieron importar 2 imágenes: roto.png: No se pudo leer la imagen…', 'error');
    expect(appStore.getState().imageImports).toEqual({});
    unsub();
  });

  it('an empty batch takes files dropped anywhere on the panel, once, with the overlay', async () => {
    importer.importImages.mockResolvedValue({ images: [{ id: 'img_new', name: 'B02.png', width: 4, height: 4 }], errors: [] });
    const dataTransfer = { types: ['Files'], files: [new File([new Uint8Array([1])], 'B02.png')], items: [] };
    // On the head, outside the empty zone, and on the zone itself.
    for (const selector of ['.batch-panel', '.batch-panel button.dropzone']) {
      cleanup();
      open([an('a1', 'draft', [])]);
      renderPanel('a1');
      importer.importImages.mockClear();
      const target = document.querySelector(selector)!;
      fireEvent.dragEnter(target, { dataTransfer });
      expect(screen.getByText('Soltá las imágenes para agregarlas al lote')).toBeInTheDocument();
      fireEvent.drop(target, { dataTransfer });
      await vi.waitFor(() => expect(importer.importImages).toHaveBeenCalledTimes(1));
      await act(async () => new Promise((r) => setTimeout(r, 20)));
      expect(importer.importImages).toHaveBeenCalledTimes(1);
      expect(current('a1').images.map((i) => i.id)).toEqual(['img_new']);
      expect(screen.queryByText('Soltá las imágenes para agregarlas al lote')).toBeNull();
    }
  });

  it('an empty batch closed to new images shows so while dragging, and a drop says why', async () => {
    open([an('a1', 'done', [], { locked: { at: 1, by: 'ana@lab.ar' } })]);
    renderPanel('a1');
    const zone = document.querySelector('.batch-panel button.dropzone')!;
    const dataTransfer = { types: ['Files'], files: [new File([new Uint8Array([1])], 'b.png')], items: [] };
    fireEvent.dragEnter(zone, { dataTransfer });
    expect(screen.getByText('Este análisis no admite más imágenes')).toBeInTheDocument();
    fireEvent.drop(zone, { dataTransfer });
    await act(async () => new Promise((r) => setTimeout(r, 20)));
    expect(toast).toHaveBeenCalledWith('El análisis está bloqueado: no se pueden agregar imágenes', 'error');
    expect(importer.importImages).not.toHaveBeenCalled();
  });

  it('removes a pending image from the batch', async () => {
    open([an('a1', 'draft', [img('pending'), img('pending')])]);
    const { user, unsub } = renderPanel('a1');
    const [first] = screen.getAllByRole('button', { name: 'Quitar del lote' });
    await user.click(first);
    expect(current('a1').images).toHaveLength(1);
    unsub();
  });
});

describe('AnalysisTab', () => {
  it('creates "Análisis {k}" with the first free number and selects it', async () => {
    open([an('a1', 'draft', [], { name: 'Análisis 1', createdAt: 5 }), an('a3', 'draft', [], { name: 'Análisis 3', createdAt: 9 })]);
    const user = userEvent.setup();
    render(<AnalysisTab />);
    expect(screen.getByLabelText('Nombre del análisis')).toHaveValue('Análisis 3'); // the newest
    await user.click(screen.getByRole('button', { name: 'Nuevo análisis' }));
    const names = appStore.getState().project!.analyses.map((a) => a.name);
    expect(names).toEqual(['Análisis 1', 'Análisis 3', 'Análisis 4']);
    expect(screen.getByLabelText('Nombre del análisis')).toHaveValue('Análisis 4');
  });

  it('without analyses says so and offers "Nuevo análisis"', async () => {
    open([]);
    const user = userEvent.setup();
    render(<AnalysisTab />);
    expect(screen.getByText('Todavía no hay análisis')).toBeInTheDocument();
    await user.click(within(document.querySelector('.analysis-empty')!).getByRole('button', { name: 'Nuevo análisis' }));
    expect(appStore.getState().project!.analyses.map((a) => a.name)).toEqual(['Análisis 1']);
  });

  it('after the selected analysis is deleted selects the running one, else the newest', () => {
    open(
      [an('old', 'paused', [img('pending')], { createdAt: 1 }), an('run', 'running', [img('running')], { createdAt: 2 }), an('new', 'draft', [], { createdAt: 3 })],
      { analysisId: 'run', active: true },
    );
    appStore.setState({ focus: { analysisId: 'new' } });
    render(<AnalysisTab />);
    expect(screen.getByLabelText('Nombre del análisis')).toHaveValue('Lote new');
    expect(appStore.getState().focus).toEqual({}); // consumed
    act(() => appStore.getState().updateProject((p) => ({ ...p, analyses: p.analyses.filter((a) => a.id !== 'new') })));
    expect(screen.getByLabelText('Nombre del análisis')).toHaveValue('Lote run');
  });

  it('opens the review queue from the head once an image is done, and goes back to the batch', async () => {
    const det = { id: 'd1', shape: 'rect' as const, x: 0.1, y: 0.1, w: 0.1, h: 0.1, labelId: 'l', source: 'ai' as const, confidence: 0.3 };
    open([an('a1', 'done', [img('done', { detections: [det] })])]);
    const user = userEvent.setup();
    render(<AnalysisTab />);
    const button = screen.getByRole('button', { name: /Cola por confianza/ });
    expect(button).toHaveTextContent('1');
    await user.click(button);
    expect(screen.queryByRole('heading', { name: 'Análisis', level: 1 })).toBeNull(); // the queue takes the whole tab
    expect(document.querySelector('.batch-panel')).toBeNull();
    await user.click(screen.getByRole('button', { name: 'Volver al lote' }));
    expect(document.querySelector('.batch-panel')).not.toBeNull();
  });
});
