import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ReactNode } from 'react';
import { appStore } from '../project/appStore';
import { newProject } from '../project/model';
import type { Analysis, AnalysisImage, Box, Detection, Project, Shape } from '../project/types';
import type { ImageCanvasProps } from '../images/components/ImageCanvas';
import { detectionHistory } from '../detection/analysisRecords';
import { storageService } from '../shell/services';
import { clearMarksClipboardForTests, copyMarks } from './marksClipboard';
import { referenceHistories } from './referenceMarks';

// A stand-in canvas that shows what it was given and lets a test fire the
// gestures the real one turns into callbacks.
const canvas: { props?: ImageCanvasProps } = {};
vi.mock('../images/components/ImageCanvas', () => ({
  ImageCanvas: (props: ImageCanvasProps) => {
    canvas.props = props;
    return (
      <div
        data-testid="canvas"
        data-tool={String(props.tool)}
        data-shapes={props.shapes?.length ?? 0}
        data-tags={String(props.showTags)}
        data-fullscreen={String(!!props.fullscreen)}
        data-point-size={props.pointSize ?? ''}
      >
        {props.fullscreen && (props.fullscreenHud as ReactNode)}
        {props.pending && (props.renderPending?.({ left: 300, top: 200, width: 40, height: 40 }, { width: 900, height: 600 }) as ReactNode)}
        {props.children}
      </div>
    );
  },
}));
vi.mock('../images/useStoredImageUrl', () => ({
  useStoredImageUrl: () => 'blob:image',
  useStoredPicture: () => ({ preview: 'blob:image', src: undefined, wantFull: () => undefined }),
}));

const { AnalysisImageEditor } = await import('./ImageEditor');

const initial = appStore.getState();

function det(id: string, labelId: string, extra: Partial<Detection> = {}): Detection {
  return { id, shape: 'rect', x: 0.1, y: 0.1, w: 0.1, h: 0.1, labelId, source: 'ai', confidence: 0.9, ...extra };
}

function img(id: string, status: AnalysisImage['status'], detections: Detection[] = []): AnalysisImage {
  return { id, name: `${id}.png`, width: 1000, height: 800, status, detections };
}

function makeProject(analysis: Partial<Analysis> = {}): Project {
  return {
    ...newProject({ name: 'Viabilidad', description: '', provider: 'gemini', model: 'gemini-3.8-flash' }),
    id: 'p_1',
    labels: [
      { id: 'l_viva', name: 'Viva', description: '', color: '#22c55e' },
      { id: 'l_muerta', name: 'Muerta', description: '', color: '#ef4444' },
    ],
    analyses: [
      {
        id: 'a_1',
        name: 'Lote 1',
        createdAt: 0,
        status: 'done',
        images: [
          img('img_1', 'done', [det('d_1', 'l_viva'), det('d_2', 'l_muerta', { source: 'manual', confidence: undefined })]),
          img('img_2', 'pending'),
          img('img_3', 'error'),
          img('img_4', 'done'),
        ],
        ...analysis,
      },
    ],
  };
}

const project = () => appStore.getState().project!;
const analysis = () => project().analyses[0];
const image = (id = 'img_1') => analysis().images.find((i) => i.id === id)!;
const toasts = () => appStore.getState().toasts.map((t) => `${t.kind}: ${t.text}`);
const audit = () => (analysis().audit ?? []).map((e) => [e.action, e.detectionId ?? '', e.from ?? '', e.to ?? '', e.user].join('|'));

const onNavigate = vi.fn();
const onBack = vi.fn();

function mount(imageId = 'img_1', initialSelectedId?: string) {
  const a = analysis();
  return render(
    <AnalysisImageEditor analysis={a} image={a.images.find((i) => i.id === imageId)!} onBack={onBack} onNavigate={onNavigate} initialSelectedId={initialSelectedId} />,
  );
}

const key = (k: string, extra: Partial<KeyboardEventInit> = {}) => fireEvent.keyDown(window, { key: k, ...extra });
const draw = (box: Box, shape: Shape = 'rect') => act(() => canvas.props!.onCreate!(box, shape));

beforeEach(() => {
  detectionHistory.clearAll();
  referenceHistories.clearAll();
  clearMarksClipboardForTests();
  onNavigate.mockReset();
  onBack.mockReset();
  appStore.setState(initial, true);
  appStore.setState({
    ready: true,
    project: makeProject(),
    user: { email: 'ana@lab.ar', name: 'Ana', method: 'password' },
    saveNow: vi.fn(async () => {}),
  });
});

afterEach(() => {
  cleanup();
  for (const t of appStore.getState().toasts) appStore.getState().dismissToast(t.id);
});

describe('AnalysisImageEditor: corrections and their history', () => {
  it('relabels by digit, deletes, restores, and undoes and redoes with audit entries', () => {
    mount('img_1', 'd_1');
    key('2');
    expect(image().detections[0]).toMatchObject({ labelId: 'l_muerta', aiLabelId: 'l_viva' });
    key('Delete');
    expect(image().detections[0].deleted).toBe(true);
    expect(screen.getByText(/^2 correcciones a mano/)).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Restaurar 1 borrada' }));
    expect(image().detections[0].deleted).toBe(false);
    key('z', { ctrlKey: true });
    expect(image().detections[0].deleted).toBe(true);
    key('z', { metaKey: true, shiftKey: true });
    expect(image().detections[0].deleted).toBe(false);
    expect(audit()).toEqual([
      'relabel|d_1|Viva|Muerta|ana@lab.ar',
      'delete|d_1|Muerta||ana@lab.ar',
      'restore|d_1||Muerta|ana@lab.ar',
      'undo||||ana@lab.ar',
      'redo||||ana@lab.ar',
    ]);
    expect(analysis().audit!.every((e) => e.imageId === 'img_1')).toBe(true);
  });

  it('with mod held, digits never relabel and Backspace deletes nothing', () => {
    mount('img_1', 'd_1');
    key('2', { ctrlKey: true });
    key('2', { metaKey: true });
    key('Backspace', { metaKey: true });
    key('Delete', { ctrlKey: true });
    expect(image().detections).toEqual(makeProject().analyses[0].images[0].detections);
    expect(analysis().audit).toBeUndefined();
  });

  it('a drawn shape waits for its label; undo then discards only that shape', () => {
    mount();
    key('r');
    expect(screen.getByTestId('canvas').dataset.tool).toBe('rect');
    draw({ x: 0.5, y: 0.5, w: 0.1, h: 0.1 });
    const picker = screen.getByRole('dialog', { name: 'Etiquetar forma' });
    // Detections carry no comment: the editor's picker offers none.
    expect(within(picker).queryByText('+ Comentario')).toBeNull();
    expect(within(picker).queryByPlaceholderText('Comentario (opcional)')).toBeNull();
    fireEvent.click(within(picker).getByRole('button', { name: /Muerta/ }));
    expect(image().detections).toHaveLength(3);
    expect(image().detections[2]).toMatchObject({ source: 'manual', labelId: 'l_muerta', x: 0.5 });
    expect(screen.getByTitle('Etiqueta activa')).toHaveTextContent('Muerta');

    draw({ x: 0.7, y: 0.7, w: 0.1, h: 0.1 });
    expect(screen.getByRole('dialog', { name: 'Etiquetar forma' })).toBeInTheDocument();
    key('z', { ctrlKey: true });
    expect(screen.queryByRole('dialog', { name: 'Etiquetar forma' })).toBeNull();
    expect(image().detections).toHaveLength(3);
    key('z', { ctrlKey: true });
    expect(image().detections).toHaveLength(2);
  });

  it('refuses a new label name in the picker and keeps the shape waiting', () => {
    mount();
    draw({ x: 0.5, y: 0.5, w: 0.1, h: 0.1 }, 'ellipse');
    const picker = screen.getByRole('dialog', { name: 'Etiquetar forma' });
    fireEvent.change(within(picker).getByLabelText('Nombre de la etiqueta'), { target: { value: 'Apoptótica' } });
    key('Enter');
    expect(toasts()).toEqual(['error: Las etiquetas nuevas se crean en Entrenamiento. Elegí una existente.']);
    expect(screen.getByRole('dialog', { name: 'Etiquetar forma' })).toBeInTheDocument();
    expect(image().detections).toHaveLength(2);
    expect(project().labels).toHaveLength(2);
  });

  it('starting another drawing adds the waiting shape with the active label', () => {
    mount();
    draw({ x: 0.5, y: 0.5, w: 0.1, h: 0.1 });
    act(() => canvas.props!.onDrawStart!());
    expect(image().detections[2]).toMatchObject({ labelId: 'l_viva', source: 'manual' });
    expect(audit()).toEqual([`add|${image().detections[2].id}||Viva|ana@lab.ar`]);
  });

  it('moves and resizes through the canvas commit', () => {
    mount();
    act(() => canvas.props!.onCommit!('d_1', { x: 0.2, y: 0.1, w: 0.1, h: 0.1 }));
    act(() => canvas.props!.onCommit!('d_1', { x: 0.2, y: 0.1, w: 0.3, h: 0.1 }));
    expect(image().detections[0]).toMatchObject({ x: 0.2, w: 0.3 });
    expect(audit()).toEqual(['move|d_1||Viva|ana@lab.ar', 'resize|d_1||Viva|ana@lab.ar']);
  });

  it('copies and pastes as one step, naming labels the analysis lacks', () => {
    mount();
    key('c', { ctrlKey: true });
    expect(toasts()).toEqual(['ok: Se copiaron 2 marcas']);
    copyMarks([
      { shape: 'rect', x: 0, y: 0, w: 0.1, h: 0.1, labelId: 'l_other', labelName: 'viva ' },
      { shape: 'rect', x: 0, y: 0, w: 0.1, h: 0.1, labelId: 'l_x', labelName: 'Mitosis' },
      { shape: 'rect', x: 0, y: 0, w: 0.1, h: 0.1, labelId: 'l_y', labelName: 'Mitosis' },
    ]);
    key('v', { metaKey: true });
    expect(image().detections.slice(2).map((d) => [d.labelId, d.source])).toEqual([['l_viva', 'manual']]);
    expect(toasts()[1]).toBe('info: Se pegó 1 marca. Se omitieron las de «Mitosis» (etiqueta inexistente aquí)');
    expect(audit()).toEqual(['paste|||1 marca|ana@lab.ar']);
    key('z', { ctrlKey: true });
    expect(image().detections).toHaveLength(2);

    copyMarks([{ shape: 'rect', x: 0, y: 0, w: 0.1, h: 0.1, labelId: 'l_x', labelName: 'Mitosis' }]);
    key('v', { ctrlKey: true });
    expect(toasts()[2]).toBe('error: Se pegaron 0 marcas. Se omitieron las de «Mitosis» (etiqueta inexistente aquí)');
    expect(image().detections).toHaveLength(2);
  });

  it('navigates over done and error images only and resets the selection', () => {
    const view = mount('img_1', 'd_1');
    expect(screen.getByText('1 / 3')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Imagen anterior (←)' })).toBeDisabled();
    key('ArrowLeft');
    expect(onNavigate).not.toHaveBeenCalled();
    key('ArrowRight');
    expect(onNavigate).toHaveBeenLastCalledWith('img_3');
    const a = analysis();
    view.rerender(<AnalysisImageEditor analysis={a} image={a.images[3]} onBack={onBack} onNavigate={onNavigate} />);
    expect(screen.getByText('3 / 3')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Imagen siguiente (→)' })).toBeDisabled();
    key('ArrowLeft');
    expect(onNavigate).toHaveBeenLastCalledWith('img_3');
  });

  it('shows the error banner with a retry refused while a run is active', () => {
    const runAnalysis = vi.fn(async () => {});
    appStore.setState({ runAnalysis });
    mount('img_3');
    expect(screen.getByText(/Esta imagen no se pudo analizar/)).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Reintentar esta imagen' }));
    expect(runAnalysis).toHaveBeenCalledWith('a_1', { retryImageId: 'img_3' });
    cleanup();
    appStore.setState({ runner: { ...appStore.getState().runner, active: true } });
    mount('img_3');
    expect(screen.getByRole('button', { name: 'Reintentar esta imagen' })).toBeDisabled();
  });

  it('says above the picture what the detection left out, also on a locked analysis', () => {
    const unknown = 'La IA devolvió 9 detecciones con etiquetas desconocidas («Célula»); no se contaron.';
    const tiny = '1 detección con una caja demasiado chica (casi un punto); no se contó.';
    const images = analysis().images.map((i) =>
      i.id === 'img_4' ? { ...i, issues: [unknown] } : i.id === 'img_1' ? { ...i, issues: [tiny] } : i,
    );
    appStore.setState({ project: makeProject({ images, locked: { by: 'bea@lab.ar', at: 0 } }) });
    mount('img_4');
    const banners = [...document.querySelectorAll('.editor-banner')].map((b) => b.textContent);
    expect(banners).toEqual([expect.stringMatching(/^Análisis bloqueado/), `No se contó ninguna detección de la IA en esta imagen.${unknown}`]);
    cleanup();
    mount('img_1');
    expect([...document.querySelectorAll('.editor-banner')].map((b) => b.textContent)).toEqual([
      expect.stringMatching(/^Análisis bloqueado/),
      `La IA dejó detecciones sin contar en esta imagen.${tiny}`,
    ]);
  });

  it('draws no number tags from 250 shapes on', () => {
    const many = Array.from({ length: 250 }, (_, i) => det(`d_${i}`, 'l_viva'));
    appStore.setState({ project: makeProject({ images: [img('img_1', 'done', many)] }) });
    mount();
    expect(screen.getByTestId('canvas').dataset.tags).toBe('false');
    cleanup();
    appStore.setState({ project: makeProject({ images: [img('img_1', 'done', many.slice(1))] }) });
    mount();
    expect(screen.getByTestId('canvas').dataset.tags).toBe('true');
  });
});

describe('AnalysisImageEditor: quick counter', () => {
  beforeEach(() => localStorage.clear());

  it('opens the dialog without a stored configuration, then counts with clicks', () => {
    mount();
    key('p');
    const dialog = screen.getByRole('dialog', { name: 'Contador rápido' });
    // √(0.1·1000 × 0.1·800) ≈ 89 px, the median of the live detections.
    expect(within(dialog).getByLabelText('Diámetro en píxeles')).toHaveValue(89);
    fireEvent.change(within(dialog).getByLabelText('Etiqueta de la tecla 1'), { target: { value: 'l_muerta' } });
    expect(within(dialog).getByText('Hay una etiqueta repetida en dos teclas.')).toBeInTheDocument();
    fireEvent.change(within(dialog).getByLabelText('Etiqueta de la tecla 2'), { target: { value: '' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Empezar a contar' }));
    const view = screen.getByTestId('canvas');
    expect(view.dataset).toMatchObject({ tool: 'point', fullscreen: 'true', pointSize: '89' });
    expect(JSON.parse(localStorage.getItem('pelmo.quickCount.p_1.analysis')!)).toEqual({ labelIds: ['l_muerta'], size: 89 });
    expect(screen.getByTitle('Etiqueta activa')).toHaveTextContent('Muerta');

    act(() => canvas.props!.onPoint!({ x: 0.4, y: 0.4, w: 0.08, h: 0.1 }));
    expect(image().detections[2]).toMatchObject({ shape: 'ellipse', labelId: 'l_muerta', source: 'manual' });
    act(() => canvas.props!.onPointHit!('d_1'));
    expect(image().detections[0]).toMatchObject({ labelId: 'l_muerta', aiLabelId: 'l_viva' });
    act(() => canvas.props!.onPointRemove!('d_2'));
    expect(image().detections.map((d) => d.id)).not.toContain('d_2');
    expect(analysis().audit!.map((e) => e.action)).toEqual(['add', 'relabel', 'delete']);

    key('Escape');
    expect(screen.getByTestId('canvas').dataset).toMatchObject({ tool: 'select', fullscreen: 'false' });
  });

  it('starts at once with a stored configuration whose labels still exist', () => {
    localStorage.setItem('pelmo.quickCount.p_1.analysis', JSON.stringify({ labelIds: ['l_gone', 'l_viva'], size: 30 }));
    mount();
    key('P');
    expect(screen.queryByRole('dialog', { name: 'Contador rápido' })).toBeNull();
    expect(screen.getByTestId('canvas').dataset).toMatchObject({ tool: 'point', pointSize: '30' });
  });

  it('the full-screen tally relabels the selection, or makes a label active', () => {
    mount('img_1', 'd_1');
    key('f');
    act(() => canvas.props!.onFullscreenChange!(true));
    fireEvent.click(screen.getByTitle('Usar «Muerta» (2)'));
    expect(image().detections[0]).toMatchObject({ labelId: 'l_muerta' });
  });
});

describe('AnalysisImageEditor: a locked analysis', () => {
  beforeEach(() => {
    appStore.setState({ project: makeProject({ locked: { at: Date.UTC(2025, 2, 4, 15, 30), by: 'bea@lab.ar' } }) });
  });

  it('takes no edit by keys, canvas or side panel', () => {
    mount('img_1', 'd_1');
    expect(screen.getByText(/Análisis bloqueado por bea@lab\.ar el .*\. Solo lectura\./)).toBeInTheDocument();
    expect(screen.getByTestId('canvas').dataset.tool).toBe('view');
    for (const name of ['Análisis bloqueado: solo lectura']) {
      for (const button of screen.getAllByRole('button', { name })) expect(button).toBeDisabled();
    }
    expect(screen.getByRole('button', { name: /Borrar detección/ })).toBeDisabled();
    expect(screen.getByRole('button', { name: /Deshacer/ })).toBeDisabled();
    for (const k of ['2', 'Delete', 'Backspace', 'r', 'p']) key(k);
    expect(screen.queryByRole('dialog', { name: 'Contador rápido' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Análisis bloqueado: el contador rápido solo funciona en el conteo de referencia (M)' })).toBeDisabled();
    key('z', { ctrlKey: true });
    copyMarks([{ shape: 'rect', x: 0, y: 0, w: 0.1, h: 0.1, labelId: 'l_viva', labelName: 'Viva' }]);
    key('v', { ctrlKey: true });
    act(() => canvas.props!.onCommit!('d_1', { x: 0.5, y: 0.5, w: 0.1, h: 0.1 }));
    const row = screen.getByTitle('Cambiar la detección seleccionada a «Muerta»');
    expect(row).toBeDisabled();
    fireEvent.click(row);
    expect(image().detections).toEqual(makeProject().analyses[0].images[0].detections);
    expect(analysis().audit).toBeUndefined();
    expect(screen.getByTestId('canvas').dataset.tool).toBe('view');
    expect(screen.getByText(/análisis bloqueado \(solo lectura\)/)).toBeInTheDocument();
  });

  it('still copies, navigates and sends to training', async () => {
    const copy = vi.spyOn(storageService, 'copyImage').mockResolvedValue(undefined);
    mount('img_1');
    key('c', { ctrlKey: true });
    expect(toasts()).toEqual(['ok: Se copiaron 2 marcas']);
    key('ArrowRight');
    expect(onNavigate).toHaveBeenCalledWith('img_3');
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Enviar a entrenamiento' }));
    });
    expect(copy).toHaveBeenCalledTimes(1);
    const training = project().trainingImages;
    expect(training).toHaveLength(1);
    expect(training[0].marks.map((m) => m.labelId)).toEqual(['l_viva', 'l_muerta']);
    expect(image().sentToTraining).toBe(true);
    expect(screen.getByRole('button', { name: 'Enviada a entrenamiento' })).toBeDisabled();
    const toast = appStore.getState().toasts.at(-1)!;
    expect(toast.text).toBe('«img_1.png» se agregó a entrenamiento con 2 marcas');
    act(() => toast.action!.run());
    expect(appStore.getState().view).toEqual({ kind: 'project', tab: 'training' });
    expect(appStore.getState().focus).toMatchObject({ trainingImageId: training[0].id, trainingView: 'anotar' });
  });
});

describe('AnalysisImageEditor: reference mode', () => {
  beforeEach(() => {
    appStore.setState({ project: makeProject({ locked: { at: 1, by: 'bea@lab.ar' } }) });
  });

  it('marks by hand on a locked analysis, with its own history and no audit', () => {
    mount('img_1', 'd_1');
    key('m');
    expect(screen.getByText('Conteo de referencia.')).toBeInTheDocument();
    expect(screen.getByTestId('canvas').dataset).toMatchObject({ tool: 'select', shapes: '0' });
    key('r');
    draw({ x: 0.2, y: 0.2, w: 0.1, h: 0.1 });
    expect(within(screen.getByRole('dialog', { name: 'Etiquetar forma' })).queryByText('+ Comentario')).toBeNull();
    fireEvent.click(within(screen.getByRole('dialog', { name: 'Etiquetar forma' })).getByRole('button', { name: /Muerta/ }));
    expect(image().reference).toEqual({ marks: [expect.objectContaining({ labelId: 'l_muerta', x: 0.2 })], complete: false });
    expect(screen.getByTestId('canvas').dataset.shapes).toBe('1');
    key('z', { ctrlKey: true });
    expect(image().reference!.marks).toEqual([]);
    key('y', { ctrlKey: true });
    expect(image().reference!.marks).toHaveLength(1);
    expect(image().detections).toEqual(makeProject().analyses[0].images[0].detections);
    expect(analysis().audit).toBeUndefined();
    expect(screen.getByRole('button', { name: /^Copiar/ })).toBeDisabled();
  });

  it('keeps its keys after the "complete" check box was ticked; a text field still holds them', () => {
    mount();
    key('m');
    const box = screen.getByRole('checkbox', { name: /Marqué todas las células/ });
    fireEvent.click(box);
    expect(image().reference).toMatchObject({ complete: true });
    box.focus();
    fireEvent.keyDown(box, { key: 'r' });
    expect(screen.getByRole('button', { name: 'Agregar rectángulo (R)' })).toHaveAttribute('aria-pressed', 'true');
    const field = document.body.appendChild(document.createElement('input'));
    fireEvent.keyDown(field, { key: 'v' });
    expect(screen.getByRole('button', { name: 'Agregar rectángulo (R)' })).toHaveAttribute('aria-pressed', 'true');
    field.remove();
    fireEvent.keyDown(box, { key: 'm' });
    expect(screen.queryByText('Conteo de referencia.')).toBeNull();
  });

  it('"Marcar completa" writes the marks the image holds when it is pressed', () => {
    mount();
    key('m');
    draw({ x: 0.2, y: 0.2, w: 0.1, h: 0.1 });
    key('1');
    key('m');
    const toast = appStore.getState().toasts.at(-1)!;
    expect(toast.text).toBe('Esta referencia no está marcada como completa: no cuenta para la precisión.');
    expect(toast.action!.label).toBe('Marcar completa');
    key('m');
    draw({ x: 0.5, y: 0.5, w: 0.1, h: 0.1 });
    key('2');
    act(() => toast.action!.run());
    expect(image().reference).toMatchObject({ complete: true, by: 'ana@lab.ar' });
    expect(image().reference!.marks.map((m) => m.labelId)).toEqual(['l_viva', 'l_muerta']);
  });
});

describe('AnalysisImageEditor: counting chamber', () => {
  it('lays the default grid with one audit entry, and removes it with an undo toast', () => {
    mount();
    expect(screen.queryByRole('region', { name: 'Cámara de Neubauer' })).toBeNull();
    key('n');
    fireEvent.click(screen.getByRole('button', { name: 'Usar cámara en esta imagen' }));
    const grid = image().hemocytometer!;
    expect(grid.squares).toEqual([0, 2, 6, 8]);
    expect(analysis().audit!.map((e) => e.action)).toEqual(['hemocytometer']);
    expect(canvas.props!.renderOverlay).toBeTypeOf('function');
    fireEvent.click(screen.getByRole('button', { name: /Quitar de esta imagen/ }));
    expect(image().hemocytometer).toBeUndefined();
    const toast = appStore.getState().toasts.at(-1)!;
    expect(toast.text).toBe('Se quitó la cuadrícula de «img_1.png»: ya no cuenta en Resultados');
    act(() => toast.action!.run());
    expect(image().hemocytometer).toEqual(grid);
    key('n');
    expect(screen.queryByRole('region', { name: 'Cámara de Neubauer' })).toBeNull();
  });

  it('opens shown on an image with a grid, read-only when locked', () => {
    const project = makeProject({ locked: { at: 1, by: 'bea@lab.ar' } });
    project.analyses[0].images[3].hemocytometer = { box: { x: 0.1, y: 0.1, w: 0.5, h: 0.5 }, squares: [4], dilution: 2, liveLabelIds: ['l_viva'] };
    appStore.setState({ project });
    mount('img_4');
    expect(screen.getByRole('region', { name: 'Cámara de Neubauer' })).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: /Quitar de esta imagen/ })).toBeNull();
    cleanup();
    mount('img_1');
    key('n');
    expect(screen.getByText('Esta imagen no tiene cuadrícula y el análisis está bloqueado.')).toBeInTheDocument();
  });
});

describe('AnalysisImageEditor: counting inside the chamber', () => {
  const G = { box: { x: 0.1, y: 0.1, w: 0.6, h: 0.6 }, squares: [0, 2, 6, 8], dilution: 1, liveLabelIds: ['l_viva'] };
  // The image at one screen pixel per image pixel, from the screen's top-left.
  const ctx = {
    toScreen: (b: Box) => ({ left: b.x * 1000, top: b.y * 800, width: b.w * 1000, height: b.h * 800 }),
    toImg: (cx: number, cy: number) => ({ x: cx / 1000, y: cy / 800 }),
    scale: 1,
    imgW: 1000,
    imgH: 800,
  };
  /** The grid overlay as the canvas would draw it now, and whether it takes presses. */
  const overlayTakesPresses = () => {
    const view = render(<>{canvas.props!.renderOverlay!(ctx)}</>);
    const taking = view.container.querySelector('.chamber-grid')!.classList.contains('is-interactive');
    view.unmount();
    return taking;
  };
  /** A click in the centre square, through the overlay first as the page would deliver it. */
  const clickCentre = () => {
    const view = render(<>{canvas.props!.renderOverlay!(ctx)}</>);
    const grid = view.container.querySelector('.chamber-grid')!;
    const layer = view.getByTestId('chamber-overlay');
    fireEvent.pointerDown(grid, { button: 0, pointerId: 1, clientX: 400, clientY: 320 });
    fireEvent.pointerUp(layer, { pointerId: 1, clientX: 400, clientY: 320 });
    view.unmount();
  };

  beforeEach(() => {
    localStorage.clear();
    const p = makeProject();
    p.analyses[0].images[0].hemocytometer = G;
    appStore.setState({ project: p });
  });

  it('the quick counter adds marks in the squares and never toggles them', () => {
    localStorage.setItem('pelmo.quickCount.p_1.analysis', JSON.stringify({ labelIds: ['l_viva'], size: 30 }));
    mount();
    expect(overlayTakesPresses()).toBe(true);
    key('p');
    expect(screen.getByTestId('canvas').dataset.tool).toBe('point');
    expect(overlayTakesPresses()).toBe(false);
    for (let i = 0; i < 5; i++) {
      clickCentre();
      act(() => canvas.props!.onPoint!({ x: 0.39, y: 0.39, w: 0.03, h: 0.0375 }));
    }
    expect(image().detections.filter((d) => d.source === 'manual')).toHaveLength(6);
    expect(image().hemocytometer).toEqual(G);
    expect(analysis().audit!.map((e) => e.action)).toEqual(['add', 'add', 'add', 'add', 'add']);
    key('Escape');
    expect(overlayTakesPresses()).toBe(true);
  });

  it('the reference count, with the quick counter or the select tool, leaves the squares alone', () => {
    localStorage.setItem('pelmo.quickCount.p_1.analysis', JSON.stringify({ labelIds: ['l_muerta'], size: 30 }));
    mount();
    key('m');
    expect(screen.getByTestId('canvas').dataset.tool).toBe('select');
    expect(overlayTakesPresses()).toBe(false);
    clickCentre();
    key('p');
    expect(overlayTakesPresses()).toBe(false);
    for (let i = 0; i < 3; i++) {
      clickCentre();
      act(() => canvas.props!.onPoint!({ x: 0.39, y: 0.39, w: 0.03, h: 0.0375 }));
    }
    expect(image().reference!.marks.map((m) => m.labelId)).toEqual(['l_muerta', 'l_muerta', 'l_muerta']);
    expect(image().hemocytometer).toEqual(G);
    expect(analysis().audit).toBeUndefined();
  });

  /** The numbers the overlay prints in the nine squares, in square order. */
  const squareTotals = () => {
    const view = render(<>{canvas.props!.renderOverlay!(ctx)}</>);
    const totals = [...view.container.querySelectorAll('.chamber-total text')].map((t) => Number(t.textContent));
    view.unmount();
    return totals;
  };

  it('counts the reference marks, not the AI, in the squares of a blind count', () => {
    const p = project();
    const ai = (id: string, x: number, y: number) => det(id, 'l_viva', { x, y, w: 0.02, h: 0.02 });
    // Three AI cells in square 0, two in square 8; the reference knows one cell in 4 and one in 8.
    p.analyses[0].images[0].detections = [ai('d_a', 0.15, 0.15), ai('d_b', 0.2, 0.2), ai('d_c', 0.25, 0.15), ai('d_d', 0.6, 0.6), ai('d_e', 0.62, 0.6)];
    p.analyses[0].images[0].reference = {
      marks: [
        { id: 'ref_1', shape: 'ellipse', x: 0.38, y: 0.38, w: 0.04, h: 0.04, labelId: 'l_muerta' },
        { id: 'ref_2', shape: 'ellipse', x: 0.6, y: 0.62, w: 0.04, h: 0.04, labelId: 'l_viva' },
      ],
      complete: false,
    };
    appStore.setState({ project: { ...p } });
    mount();
    expect(squareTotals()).toEqual([3, 0, 0, 0, 0, 0, 0, 0, 2]);
    key('m');
    expect(squareTotals()).toEqual([0, 0, 0, 0, 1, 0, 0, 0, 1]);
    // A mark drawn in a square counts there at once.
    key('r');
    draw({ x: 0.15, y: 0.15, w: 0.04, h: 0.04 });
    key('1');
    expect(squareTotals()).toEqual([1, 0, 0, 0, 1, 0, 0, 0, 1]);
    // Nothing else on screen tells the AI's count: no tally row or list shows 5 cells.
    const side = screen.getByRole('complementary', { name: 'Panel del editor' });
    expect(within(side).queryByText(/\b5\b/)).toBeNull();
    expect(side.textContent).not.toMatch(/IA:/);
    key('m');
    expect(squareTotals()).toEqual([3, 0, 0, 0, 0, 0, 0, 0, 2]);
  });

  it('the grid still takes its own presses with the select tool, not with a drawing tool', () => {
    mount();
    key('r');
    expect(overlayTakesPresses()).toBe(false);
    key('v');
    clickCentre();
    expect(image().hemocytometer!.squares).toEqual([0, 2, 4, 6, 8]);
  });
});

describe('AnalysisImageEditor: sending to training', () => {
  it('reports a failed copy and leaves the project unchanged; the button works again', async () => {
    vi.spyOn(storageService, 'copyImage').mockRejectedValue('No existe la imagen img_1');
    mount();
    const before = project();
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Enviar a entrenamiento' }));
    });
    expect(toasts()).toEqual(['error: No se pudo enviar a entrenamiento: No existe la imagen img_1']);
    expect(project()).toBe(before);
    expect(screen.getByRole('button', { name: 'Enviar a entrenamiento' })).toBeEnabled();
  });

  it('a second press while the copy runs sends nothing more', async () => {
    let answer!: () => void;
    const copy = vi.spyOn(storageService, 'copyImage').mockImplementation(() => new Promise<void>((resolve) => (answer = resolve)));
    mount();
    const button = screen.getByRole('button', { name: 'Enviar a entrenamiento' });
    fireEvent.click(button);
    fireEvent.click(button);
    expect(button).toBeDisabled();
    await act(async () => answer());
    expect(copy).toHaveBeenCalledTimes(1);
    expect(project().trainingImages).toHaveLength(1);
  });

  it('is only offered for images that are done', () => {
    mount('img_3');
    expect(screen.getByRole('button', { name: 'Enviar a entrenamiento' })).toBeDisabled();
  });
});
