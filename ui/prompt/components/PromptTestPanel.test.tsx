import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ImageCanvasProps } from '../../images/components/ImageCanvas';
import { appStore } from '../../project/appStore';
import { newProject } from '../../project/model';
import type { Analysis, AnalysisImage, Label, Mark, Project, TrainingImage } from '../../project/types';
import { ProviderError } from '../../providers/errors';
import { scriptedModel, settle, type ScriptedModel } from '../../detection/scriptedModel';
import { addFakeImage, fakeRequestImagePool, resetFakes } from '../../detection/testImages';
import { setRequestImagePool } from '../../detection/requestImages';

const h = vi.hoisted(() => ({
  model: undefined as unknown as ScriptedModel,
  segment: vi.fn(),
}));

vi.mock('../../images/imageCache', async () => (await import('../../detection/testImages')).imageCacheMock);
vi.mock('../../images/importImages', async () => (await import('../../detection/testImages')).importImagesMock);
vi.mock('../../providers/client', () => ({
  callModel: (...args: Parameters<ScriptedModel['callModel']>) => h.model.callModel(...args),
}));
vi.mock('../../shell/services', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../shell/services')>()),
  segmentLocally: h.segment,
  storageService: { readImage: async () => new Blob([new Uint8Array([1])]), requestImage: () => undefined, dropRequestImages: () => undefined },
}));
// The canvas as the data it is given: the shapes, whether tags show, and the tile outlines.
vi.mock('../../images/components/ImageCanvas', () => ({
  ImageCanvas: (props: ImageCanvasProps) => (
    <div
      data-testid="canvas"
      data-fit={String(props.fitKey)}
      data-tool={String(props.tool)}
      data-tags={String(props.showTags)}
      data-shapes={JSON.stringify((props.shapes ?? []).map((s) => [s.id, s.color, !!s.dashed, s.tag ?? null]))}
    >
      {props.renderOverlay?.({ toScreen: (b) => ({ left: b.x * 100, top: b.y * 100, width: b.w * 100, height: b.h * 100 }), toImg: () => ({ x: 0, y: 0 }), scale: 1, imgW: props.imgW, imgH: props.imgH })}
      {props.children}
    </div>
  ),
}));
vi.mock('../../images/useStoredImageUrl', () => ({
  useStoredImageUrl: () => 'blob:image',
  useStoredPicture: () => ({ preview: 'blob:image', src: undefined, wantFull: () => undefined }),
}));

const { PromptTestPanel } = await import('./PromptTestPanel');

const initial = appStore.getState();
const LABELS: Label[] = [
  { id: 'l_v', name: 'Viva', description: '', color: '#22c55e' },
  { id: 'l_m', name: 'Muerta', description: '', color: '#ef4444' },
];
const mark = (id: string, labelId: string): Mark => ({ id, shape: 'ellipse', x: 0.1, y: 0.1, w: 0.05, h: 0.05, labelId });
const training = (id: string, marks: Mark[], width = 800, height = 600): TrainingImage => ({ id, name: `${id}.png`, width, height, addedAt: 1, marks });
const analysisImage = (id: string): AnalysisImage => ({ id, name: `${id}.tif`, width: 800, height: 600, status: 'pending', detections: [] });

function open(extra: Partial<Project>, online = true) {
  const project: Project = { ...newProject({ name: 'P', description: '', provider: 'openai', model: 'gpt-5' }, 1), id: 'p_1', labels: LABELS, ...extra };
  for (const image of [...project.trainingImages, ...project.analyses.flatMap((a) => a.images)]) addFakeImage('p_1', image.id, image.width, image.height);
  appStore.setState({ project, online, toasts: [] });
  return project;
}

const reply = (labels: string[]) =>
  JSON.stringify({ detections: labels.map((label, i) => ({ label, box_2d: [100 + i * 50, 100, 140 + i * 50, 140], shape: 'ellipse', confidence: 0.9 })) });
const testButton = () => screen.getByRole('button', { name: /Probar|Volver a probar|Probando…/ });
const counts = () => screen.getAllByRole('listitem').map((li) => li.textContent);

beforeEach(() => {
  setRequestImagePool(fakeRequestImagePool());
  appStore.setState(initial, true);
  resetFakes();
  localStorage.clear();
  h.model = scriptedModel();
  h.segment.mockReset();
});
afterEach(cleanup);

describe('PromptTestPanel', () => {
  it('lists the images by group, picks the first marked training image, tests it and compares with the hand marks', async () => {
    const user = userEvent.setup();
    const project = open({
      trainingImages: [training('t1', []), training('t2', [mark('m1', 'l_v'), mark('m2', 'l_v'), mark('m3', 'l_m')])],
      analyses: [{ id: 'a_1', name: 'Lote 1', images: [analysisImage('i1')] } as unknown as Analysis],
    });
    render(<PromptTestPanel />);

    const select = screen.getByRole('combobox', { name: 'Imagen de prueba' }) as HTMLSelectElement;
    expect(select.value).toBe('t2');
    expect(Array.from(select.querySelectorAll('optgroup')).map((g) => [g.label, Array.from(g.children).map((o) => o.textContent)])).toEqual([
      ['Entrenamiento', ['t1.png · 0 marcas', 't2.png · 3 marcas']],
      ['Lote 1', ['i1.tif']],
    ]);
    expect(testButton()).toHaveTextContent('ProbarCtrl ↵');
    expect(testButton()).toHaveAttribute('title', 'Probar (Ctrl Enter)');
    expect(screen.getByText('Sin resultado todavía')).toBeInTheDocument();
    expect(counts()).toEqual(['Viva–/ 2', 'Muerta–/ 1']);
    expect(screen.getByText('IA / tus marcas. Las marcas a mano se ven punteadas para comparar.')).toBeInTheDocument();

    await user.click(testButton());
    expect(testButton()).toHaveTextContent('Probando…');
    expect(testButton()).toBeDisabled();
    expect(screen.getByRole('status')).toHaveTextContent('Analizando con OpenAI…');
    await h.model.waitForCalls(1);
    const call = h.model.calls[0];
    expect([call.provider, call.model]).toEqual(['openai', 'gpt-5']);
    // The prompt as it stands when the test starts: examples of the marked image included.
    expect(call.text).toContain('Ejemplos de «Viva»:');
    await act(async () => {
      call.reply(reply(['Viva', 'Muerta', 'Muerta', 'Otra']), { calls: 1, inputTokens: 1234, outputTokens: 56 });
      await settle();
    });

    expect(testButton()).toHaveTextContent('Volver a probar');
    expect(screen.getByText('3 detecciones')).toBeInTheDocument();
    // What the reply had that was not counted is said with the result.
    expect(screen.getByRole('status')).toHaveTextContent(
      'La IA dejó detecciones sin contar en esta imagen.La IA devolvió 1 detección con una etiqueta desconocida («Otra»); no se contó.',
    );
    expect(screen.getByText(/· 1\.234 tokens entrada · 56 salida$/)).toBeInTheDocument();
    expect(counts()).toEqual(['Viva1/ 2', 'Muerta2/ 1']);
    expect(select.querySelector('option[value="t2"]')).toHaveTextContent('t2.png · 3 marcas · probada');
    // The field shows the chosen image with its name cut in the middle when long, and says it whole on hover.
    expect(select).toHaveAttribute('title', 't2.png · 3 marcas · probada');
    expect(document.querySelector('.prompt-test-pick-shown')).toHaveTextContent('t2.png · 3 marcas · probada');
    const shapes = JSON.parse(screen.getByTestId('canvas').dataset.shapes!) as [string, string, boolean, string | null][];
    expect(shapes.filter((s) => s[2]).map((s) => s[0])).toEqual(['mark:m1', 'mark:m2', 'mark:m3']);
    expect(shapes.filter((s) => !s[2]).map((s) => s[3])).toEqual(['Viva', 'Muerta', 'Muerta']);

    // Hiding my marks leaves only the detections.
    await user.click(screen.getByRole('switch', { name: 'Mostrar mis marcas' }));
    expect((JSON.parse(screen.getByTestId('canvas').dataset.shapes!) as unknown[]).length).toBe(3);

    // Nothing of the test went into the project.
    expect(appStore.getState().project).toBe(project);
  });

  it('a reply whose every label is unknown says that nothing was counted, and why', async () => {
    const user = userEvent.setup();
    open({ analyses: [{ id: 'a_1', name: 'Lote 1', images: [analysisImage('i1')] } as unknown as Analysis] });
    render(<PromptTestPanel />);
    h.model.respond(() => reply(['Célula', 'Célula', 'célula']));
    await user.click(testButton());
    await act(settle);
    expect(screen.getByText('0 detecciones')).toBeInTheDocument();
    expect(screen.getByRole('status')).toHaveTextContent(
      'No se contó ninguna detección de la IA en esta imagen.La IA devolvió 3 detecciones con etiquetas desconocidas («Célula», «célula»); no se contaron.',
    );
  });

  it('an analysis image has no hand counts, no marks switch and no footnote', async () => {
    const user = userEvent.setup();
    open({ analyses: [{ id: 'a_1', name: 'Lote 1', images: [analysisImage('i1')] } as unknown as Analysis] });
    render(<PromptTestPanel />);
    expect(counts()).toEqual(['Viva–', 'Muerta–']);
    expect(screen.queryByRole('switch', { name: 'Mostrar mis marcas' })).toBeNull();
    expect(screen.queryByText(/IA \/ tus marcas/)).toBeNull();
    h.model.respond(() => reply(['Viva']));
    await user.click(testButton());
    await settle();
    expect(counts()).toEqual(['Viva1', 'Muerta0']);
  });

  it.each([
    ['TIMEOUT', 'No se pudo completar la prueba. La espera se agotó', false],
    ['PROVIDER_ERROR', 'No se pudo completar la prueba. La espera se agotó', false],
    ['INVALID_KEY', 'La API key no es válida. OpenAI rechazó la clave. Revisala en Configuración. (La espera se agotó)', true],
  ] as const)('a %s failure shows its words in the danger banner', async (code, text, settings) => {
    const user = userEvent.setup();
    open({ trainingImages: [training('t1', [mark('m1', 'l_v')])] });
    render(<PromptTestPanel />);
    h.model.respond(() => new ProviderError(code, 'La espera se agotó'));
    await user.click(testButton());
    await settle();
    const alert = screen.getByRole('alert');
    expect(alert).toHaveTextContent(text);
    expect(within(alert).queryByRole('button', { name: 'Configuración' }) !== null).toBe(settings);
    expect(testButton()).toHaveTextContent('Probar');
    expect(testButton()).toBeEnabled();
    if (settings) {
      await user.click(within(alert).getByRole('button', { name: 'Configuración' }));
      expect(appStore.getState().view).toEqual({ kind: 'settings', from: 'project' });
    }
  });

  it('a missing local segmentation program is reported with its message and the settings button; changing the image clears it', async () => {
    const user = userEvent.setup();
    open({ detectionMode: 'hybrid', trainingImages: [training('t1', [mark('m1', 'l_v')]), training('t2', [])] });
    h.segment.mockRejectedValue(new Error('No se pudo ejecutar Python: python3 no existe'));
    render(<PromptTestPanel />);
    await user.click(testButton());
    await settle();
    const alert = screen.getByRole('alert');
    expect(alert).toHaveTextContent('Modelo local no disponible. No se pudo ejecutar Python: python3 no existe');
    expect(within(alert).getByRole('button', { name: 'Configuración' })).toBeInTheDocument();
    expect(h.model.calls).toHaveLength(0);
    await user.selectOptions(screen.getByRole('combobox', { name: 'Imagen de prueba' }), 't2');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('offline: the button is disabled, mod+Enter still tests and fails as "Sin conexión"', async () => {
    open({ trainingImages: [training('t1', [mark('m1', 'l_v')])] }, false);
    render(<PromptTestPanel />);
    expect(testButton()).toBeDisabled();
    h.model.respond(() => new ProviderError('OFFLINE', 'Sin conexión a internet'));
    const area = document.body.appendChild(document.createElement('textarea'));
    fireEvent.keyDown(area, { key: 'Enter', ctrlKey: true });
    await act(() => settle());
    expect(h.model.calls).toHaveLength(1);
    expect(screen.getByRole('alert')).toHaveTextContent('Sin conexión. No se pudo contactar al proveedor.');
    area.remove();
  });

  it('without labels nothing can start: disabled button, its tooltip, the warning, and mod+Enter does nothing', () => {
    open({ labels: [], detectionMode: 'local', trainingImages: [training('t1', [])] });
    render(<PromptTestPanel />);
    expect(testButton()).toBeDisabled();
    expect(testButton()).toHaveAttribute('title', 'Primero creá etiquetas en Entrenamiento');
    expect(screen.getByRole('status')).toHaveTextContent('No hay etiquetas todavía: la IA necesita saber qué buscar.');
    fireEvent.keyDown(window, { key: 'Enter', metaKey: true });
    expect(h.model.calls).toHaveLength(0);
  });

  it('files a result under the image it was started for when the selection changes meanwhile', async () => {
    const user = userEvent.setup();
    open({ trainingImages: [training('t1', [mark('m1', 'l_v')]), training('t2', [])] });
    render(<PromptTestPanel />);
    await user.click(testButton());
    await h.model.waitForCalls(1);
    await user.selectOptions(screen.getByRole('combobox', { name: 'Imagen de prueba' }), 't2');
    // One test at a time.
    fireEvent.keyDown(window, { key: 'Enter', ctrlKey: true });
    await act(async () => {
      h.model.calls[0].reply(reply(['Viva', 'Viva']));
      await settle();
    });
    expect(h.model.calls).toHaveLength(1);
    expect(screen.getByText('Sin resultado todavía')).toBeInTheDocument();
    expect(testButton()).toHaveTextContent('Probar');
    const options = screen.getAllByRole('option').map((o) => o.textContent);
    expect(options).toEqual(['t1.png · 1 marca · probada', 't2.png · 0 marcas']);
  });

  it('outlines the tiles of a tiled image on request and hides shape labels from 120 shapes', async () => {
    const user = userEvent.setup();
    const many = Array.from({ length: 120 }, (_, i) => mark(`m${i}`, 'l_v'));
    open({ trainingImages: [training('big', many, 4000, 3000)], tiling: { mode: 'fixed', tileSize: 2048, overlap: 0.15 } });
    render(<PromptTestPanel />);
    expect(screen.getByTestId('canvas').dataset.tags).toBe('false');
    const toggle = screen.getByRole('switch', { name: 'Ver mosaicos (6)' });
    expect(toggle.closest('[title]')).toHaveAttribute('title', 'Esta imagen se analiza en 6 mosaicos');
    expect(document.querySelectorAll('.prompt-tile')).toHaveLength(0);
    await user.click(toggle);
    expect(Array.from(document.querySelectorAll('.prompt-tile-number')).map((n) => n.textContent)).toEqual(['1', '2', '3', '4', '5', '6']);
    await user.click(screen.getByRole('switch', { name: 'Mostrar mis marcas' }));
    expect(screen.getByTestId('canvas').dataset.tags).toBe('true');
  });

  it('without images offers the way to the training tab', async () => {
    const user = userEvent.setup();
    open({});
    render(<PromptTestPanel />);
    expect(screen.getByText('No hay imágenes para probar')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Ir a Entrenamiento' }));
    expect(appStore.getState().view).toEqual({ kind: 'project', tab: 'training' });
  });
});
