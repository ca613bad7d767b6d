import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { appStore } from '../project/appStore';
import { newProject } from '../project/model';
import type { Analysis, AnalysisImage, Detection, Project } from '../project/types';
import { detectionHistory, undoDetectionEdit } from '../detection/analysisRecords';
import { ReviewQueueButton } from './components/ReviewQueueButton';

vi.mock('../images/useStoredImageUrl', () => ({
  useStoredImageUrl: () => 'blob:image',
  useStoredPicture: () => ({ preview: 'blob:image', src: undefined, wantFull: () => undefined }),
}));

const { ConfidenceReviewQueue } = await import('./ReviewQueue');

const initial = appStore.getState();

function det(id: string, labelId: string, confidence: number | undefined, extra: Partial<Detection> = {}): Detection {
  return { id, shape: 'ellipse', x: 0.2, y: 0.2, w: 0.05, h: 0.05, labelId, source: 'ai', confidence, ...extra };
}

function img(id: string, status: AnalysisImage['status'], detections: Detection[]): AnalysisImage {
  return { id, name: `${id}.png`, width: 800, height: 600, status, detections };
}

// Queue order with the defaults: d2 (none), e1 (0.2), d3 (0.3), d1 (0.5).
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
          img('i1', 'done', [
            det('d1', 'l_viva', 0.5),
            det('d2', 'l_viva', undefined),
            det('d3', 'l_muerta', 0.3),
            det('m1', 'l_viva', undefined, { source: 'manual' }),
            det('d4', 'l_viva', 0.95),
          ]),
          img('i2', 'done', [det('e1', 'l_viva', 0.2)]),
          img('i3', 'pending', [det('f1', 'l_viva', 0.1)]),
        ],
        ...analysis,
      },
    ],
  };
}

const analysis = () => appStore.getState().project!.analyses[0];
const detection = (imageId: string, id: string) => analysis().images.find((i) => i.id === imageId)!.detections.find((d) => d.id === id);
const audit = () => (analysis().audit ?? []).map((e) => [e.action, e.imageId ?? '', e.detectionId ?? '', e.from ?? '', e.to ?? ''].join('|'));
const key = (k: string, extra: Partial<KeyboardEventInit> = {}) => fireEvent.keyDown(window, { key: k, ...extra });
const position = () => screen.getByText(/ en la cola$/).textContent;
const shownName = () => screen.getByText(/^i\d\.png$/).textContent;

const onBack = vi.fn();
const onOpenImage = vi.fn();

function mount() {
  return render(<ConfidenceReviewQueue analysis={analysis()} onBack={onBack} onOpenImage={onOpenImage} />);
}

beforeEach(() => {
  detectionHistory.clearAll();
  onBack.mockReset();
  onOpenImage.mockReset();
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

describe('ConfidenceReviewQueue: decisions', () => {
  it('goes through the queue lowest confidence first and decides with A, X and the digits', () => {
    mount();
    expect(screen.getByText('sin dato')).toBeInTheDocument();
    expect(position()).toBe('1 de 4 en la cola');
    expect(screen.getByText('0 / 4 revisadas')).toBeInTheDocument();

    key('a');
    expect(detection('i1', 'd2')).toMatchObject({ reviewed: true, labelId: 'l_viva' });
    expect(shownName()).toBe('i2.png');
    expect(position()).toBe('1 de 3 en la cola');

    key('Delete');
    expect(detection('i2', 'e1')).toMatchObject({ deleted: true, reviewed: true });
    expect(screen.getByText('30 %')).toBeInTheDocument();

    key('1');
    expect(detection('i1', 'd3')).toMatchObject({ labelId: 'l_viva', aiLabelId: 'l_muerta', reviewed: true });
    expect(screen.getByText('50 %')).toBeInTheDocument();

    // A held modifier never decides; a digit without a label does nothing.
    key('Backspace', { metaKey: true });
    key('2', { ctrlKey: true });
    key('a', { ctrlKey: true });
    key('Enter', { altKey: true });
    key('7');
    expect(detection('i1', 'd1')).toEqual(makeProject().analyses[0].images[0].detections[0]);

    key('Enter');
    expect(screen.getByText('Cola terminada')).toBeInTheDocument();
    expect(screen.getByText('2 aceptadas')).toBeInTheDocument();
    expect(screen.getByText('1 rechazada')).toBeInTheDocument();
    expect(screen.getByText('1 reetiquetada')).toBeInTheDocument();
    expect(audit()).toEqual(['review|i1|d2||Viva', 'delete|i2|e1|Viva|', 'relabel|i1|d3|Muerta|Viva', 'review|i1|d1||Viva']);
    expect(analysis().audit!.every((e) => e.user === 'ana@lab.ar')).toBe(true);
    // The manual detection and the pending image's detection were never offered.
    expect(detection('i1', 'm1')!.reviewed).toBeUndefined();
    expect(analysis().images[2].detections[0].reviewed).toBeUndefined();
  });

  it('undo steps back newest first, image by image, making each undone item current again', () => {
    mount();
    key('a'); // d2 on i1
    key('x'); // e1 on i2
    key('a'); // d3 on i1
    expect(position()).toBe('1 de 1 en la cola');

    key('z', { ctrlKey: true });
    expect(detection('i1', 'd3')!.reviewed).toBeUndefined();
    expect(screen.getByText('30 %')).toBeInTheDocument();
    key('z', { metaKey: true });
    expect(detection('i2', 'e1')).toMatchObject({ labelId: 'l_viva' });
    expect(detection('i2', 'e1')!.deleted).toBeUndefined();
    expect(shownName()).toBe('i2.png');
    fireEvent.click(screen.getByRole('button', { name: 'Deshacer la última acción' }));
    expect(detection('i1', 'd2')!.reviewed).toBeUndefined();
    expect(screen.getByText('sin dato')).toBeInTheDocument();
    expect((screen.getByRole('button', { name: 'Deshacer la última acción' }) as HTMLButtonElement).disabled).toBe(true);
    // mod+Shift+Z is not the queue's.
    key('z', { ctrlKey: true, shiftKey: true });
    expect(audit().slice(3)).toEqual(['undo|i1|||', 'undo|i2|||', 'undo|i1|||']);
  });

  it('when another screen already undid the step, says so and keeps the tally', () => {
    mount();
    key('x');
    act(() => {
      expect(undoDetectionEdit('a_1', 'i1')).toBe(true);
    });
    key('z', { ctrlKey: true });
    expect(appStore.getState().toasts.map((t) => `${t.kind}: ${t.text}`)).toEqual(['info: No hay nada para deshacer en esa imagen']);
    expect((screen.getByRole('button', { name: 'Deshacer la última acción' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('the last item: steps back when the decided one leaves, ends when the queue is empty', () => {
    mount();
    key('ArrowRight');
    key('ArrowRight');
    key('ArrowRight');
    key('ArrowRight');
    expect(position()).toBe('4 de 4 en la cola');
    key('x');
    expect(position()).toBe('3 de 3 en la cola');
    key('ArrowLeft');
    expect(position()).toBe('2 de 3 en la cola');
    fireEvent.click(screen.getByRole('button', { name: /^Abrir en la imagen/ }));
    key('O');
    expect(onOpenImage.mock.calls).toEqual([
      ['i2', 'e1'],
      ['i2', 'e1'],
    ]);
  });

  it('with "Solo sin revisar" off accepted items stay and the reviewed figure grows; rejected ones leave', () => {
    mount();
    fireEvent.click(screen.getByLabelText('Solo sin revisar'));
    key('a');
    expect(screen.getByText('1 / 4 revisadas')).toBeInTheDocument();
    expect(position()).toBe('2 de 4 en la cola');
    expect(document.body.textContent).not.toContain('· revisada');
    key('ArrowLeft');
    expect(document.body.textContent).toContain('40×30 px · IA · revisada');
    key('ArrowRight');
    key('x');
    // The rejected item left the list, so it is not counted as reviewed either.
    expect(screen.getByText('1 / 3 revisadas')).toBeInTheDocument();
    expect(position()).toBe('2 de 3 en la cola');
  });

  it('relabelling to a label outside the label filter takes the item out of the queue', () => {
    mount();
    fireEvent.click(screen.getByRole('button', { name: 'Muerta' }));
    expect(position()).toBe('1 de 1 en la cola');
    key('1');
    expect(detection('i1', 'd3')).toMatchObject({ labelId: 'l_viva', reviewed: true });
    expect(screen.getByText('Cola terminada')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Todas' }));
    expect(position()).toBe('1 de 3 en la cola');
  });
});

describe('ConfidenceReviewQueue: filters, lock and end states', () => {
  it('the threshold and "Incluir sin confianza" change the queue at once', () => {
    mount();
    fireEvent.click(screen.getByLabelText('Incluir sin confianza'));
    expect(position()).toBe('1 de 3 en la cola');
    fireEvent.change(screen.getByRole('slider', { name: 'Umbral de confianza' }), { target: { value: '0.25' } });
    expect(position()).toBe('1 de 1 en la cola');
    expect(screen.getByText('25 %')).toBeInTheDocument();
    fireEvent.change(screen.getByRole('slider', { name: 'Umbral de confianza' }), { target: { value: '0' } });
    expect(screen.getByText('No hay detecciones para revisar con estos filtros')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: /Deshacer la última/ })).toBeNull();
  });

  it('a locked analysis can be browsed but takes no decision', () => {
    appStore.setState({ project: makeProject({ locked: { at: Date.UTC(2025, 2, 5, 15, 30), by: 'jefa@lab.ar' } }) });
    mount();
    expect(screen.getByText(/^Análisis bloqueado por jefa@lab.ar el .*: podés recorrer la cola, pero no aceptar, rechazar ni reetiquetar\.$/)).toBeInTheDocument();
    expect((screen.getByRole('button', { name: /^Aceptar/ }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole('button', { name: /^Rechazar/ }) as HTMLButtonElement).disabled).toBe(true);
    key('a');
    key('x');
    key('2');
    key('ArrowRight');
    expect(position()).toBe('2 de 4 en la cola');
    expect(analysis().audit).toBeUndefined();
  });

  it('keys stay quiet while a dialog is on the page or the user types', () => {
    mount();
    const dialog = document.createElement('div');
    dialog.setAttribute('role', 'dialog');
    document.body.append(dialog);
    key('a');
    dialog.remove();
    const field = document.createElement('input');
    document.body.append(field);
    fireEvent.keyDown(field, { key: 'x' });
    field.remove();
    expect(analysis().audit).toBeUndefined();
    // A filter check box keeps the keys working.
    const box = screen.getByLabelText('Solo sin revisar');
    fireEvent.keyDown(box, { key: 'a' });
    expect(audit()).toEqual(['review|i1|d2||Viva']);
  });

  it('"Ver resultados" opens the results of this analysis; "Volver al lote" goes back', () => {
    appStore.setState({ project: makeProject({ images: [img('i1', 'done', [det('d9', 'l_viva', 0.9)])] }) });
    mount();
    fireEvent.click(screen.getByRole('button', { name: 'Ver resultados' }));
    expect(appStore.getState().view).toEqual({ kind: 'project', tab: 'results' });
    expect(appStore.getState().focus).toMatchObject({ analysisId: 'a_1' });
    fireEvent.click(screen.getAllByRole('button', { name: /Volver al lote/ })[0]);
    expect(onBack).toHaveBeenCalled();
  });
});

describe('ReviewQueueButton', () => {
  it('shows how many detections wait, those without confidence included', () => {
    const onOpen = vi.fn();
    const { rerender } = render(<ReviewQueueButton analysis={analysis()} onOpen={onOpen} />);
    const button = screen.getByRole('button', { name: /Cola por confianza/ });
    expect(button.textContent).toBe('Cola por confianza4');
    expect(button.getAttribute('title')).toBe(
      'Revisar primero las detecciones con confianza menor a 60 % (o sin dato), con atajos para aceptar, rechazar o reetiquetar',
    );
    fireEvent.click(button);
    expect(onOpen).toHaveBeenCalled();
    rerender(<ReviewQueueButton analysis={{ images: [img('i1', 'done', [det('d', 'l_viva', 0.6)])] }} onOpen={onOpen} />);
    expect(screen.getByRole('button', { name: /Cola por confianza/ }).textContent).toBe('Cola por confianza');
  });
});
