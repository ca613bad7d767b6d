import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ImageCanvasProps } from '../../images/components/ImageCanvas';
import { appStore } from '../../project/appStore';
import type { Mark, Project } from '../../project/types';
import { canUndoMarks, markHistories } from '../../review/training';
import { label, mark, trainingImage, trainingProject } from '../../review/trainingTestHost';

// A stand-in canvas that shows what it was given, renders the full-screen
// panel the way the real one does, and lets a test fire counting clicks.
const canvas: { props?: ImageCanvasProps } = {};
vi.mock('../../images/components/ImageCanvas', () => ({
  ImageCanvas: (props: ImageCanvasProps) => {
    canvas.props = props;
    return (
      <div data-testid="canvas" data-tool={String(props.tool)} data-fullscreen={String(!!props.fullscreen)} data-point-size={props.pointSize ?? ''}>
        {props.fullscreen && (props.fullscreenHud as ReactNode)}
        {props.children}
      </div>
    );
  },
}));
vi.mock('../../images/useStoredImageUrl', () => ({
  useStoredImageUrl: () => 'blob:image',
  useStoredPicture: () => ({ preview: 'blob:image', src: undefined, wantFull: () => undefined }),
}));

const { TrainingTab } = await import('./TrainingTab');

const initial = appStore.getState();
const STORED = 'pelmo.quickCount.p_1.training';

function project(extra: Partial<Project> = {}): Project {
  return trainingProject({
    labels: [label('l_v', 'Viva', '#22d3ee'), label('l_m', 'Muerta', '#e879f9')],
    trainingImages: [
      // 200 × 100 px images: diameters 28 and 10 px here, 49 and 49 px on the second image.
      trainingImage('img_1', [mark('m_1', 'l_v'), mark('m_2', 'l_m', { w: 0.05, h: 0.1 })]),
      trainingImage('img_2', [mark('m_3', 'l_v', { w: 0.3, h: 0.4 }), mark('m_4', 'l_v', { w: 0.3, h: 0.4 })]),
    ],
    ...extra,
  });
}

const marksOf = (imageId = 'img_1'): Mark[] => appStore.getState().project!.trainingImages.find((i) => i.id === imageId)!.marks;
const view = () => screen.getByTestId('canvas').dataset;
const key = (k: string, init: KeyboardEventInit = {}) => act(() => void fireEvent.keyDown(window, { key: k, ...init }));
const activeLabel = () => screen.getByText('Etiqueta activa').nextSibling;
const counterToggle = () => screen.getByRole('button', { name: /^Contador rápido: elegís hasta 4 estados/ });

/** Shows the tab and waits for its canvas, which comes a frame after the rest. */
async function mount(p: Project = project()) {
  appStore.setState({ project: p, focus: {}, toasts: [] });
  render(<TrainingTab />);
  await screen.findByTestId('canvas');
}

beforeEach(() => {
  markHistories.clear();
  localStorage.clear();
});

afterEach(() => {
  cleanup();
  appStore.setState(initial, true);
});

describe('training workspace: quick counter', () => {
  it('P opens the set-up dialog sized from every training mark; a new label takes the first free key; counting is stored and full screen', async () => {
    await mount();
    expect(counterToggle()).toHaveAttribute('aria-pressed', 'false');
    key('p');
    const dialog = screen.getByRole('dialog', { name: 'Contador rápido' });
    // The upper median of 10, 28, 49 and 49 px, over all training images (the shown one alone gives 28).
    expect(within(dialog).getByLabelText('Diámetro en píxeles')).toHaveValue(49);
    expect(within(dialog).getByLabelText('Etiqueta de la tecla 1')).toHaveValue('l_v');
    expect(within(dialog).getByLabelText('Etiqueta de la tecla 2')).toHaveValue('l_m');

    // A name that matches a label case-insensitively creates nothing.
    const name = within(dialog).getByPlaceholderText('Ej.: Muerta');
    fireEvent.change(name, { target: { value: 'muerta' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Agregar' }));
    expect(appStore.getState().project!.labels).toHaveLength(2);
    expect(within(dialog).getByLabelText('Etiqueta de la tecla 3')).toHaveValue('');

    fireEvent.change(name, { target: { value: '  Apoptótica ' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Agregar' }));
    const created = appStore.getState().project!.labels[2];
    expect(created.name).toBe('Apoptótica');
    expect(within(dialog).getByLabelText('Etiqueta de la tecla 3')).toHaveValue(created.id);

    fireEvent.click(within(dialog).getByRole('button', { name: 'Empezar a contar' }));
    expect(screen.queryByRole('dialog', { name: 'Contador rápido' })).toBeNull();
    expect(view()).toMatchObject({ tool: 'point', fullscreen: 'true', pointSize: '49' });
    expect(JSON.parse(localStorage.getItem(STORED)!)).toEqual({ labelIds: ['l_v', 'l_m', created.id], size: 49 });
    expect(counterToggle()).toHaveAttribute('aria-pressed', 'true');
    expect(activeLabel()).toHaveTextContent('Viva');
  });

  it('clicks add, relabel and remove marks, one history step each; a click on a mark of the active label is no step', async () => {
    localStorage.setItem(STORED, JSON.stringify({ labelIds: ['l_m', 'l_v'], size: 20 }));
    await mount();
    key('P');
    expect(screen.queryByRole('dialog', { name: 'Contador rápido' })).toBeNull();
    expect(activeLabel()).toHaveTextContent('Muerta');

    act(() => canvas.props!.onPoint!({ x: 0.4, y: 0.3, w: 0.1, h: 0.2 }));
    const added = marksOf()[2];
    expect(added).toEqual({ id: expect.stringMatching(/^m_[0-9a-f]{16}$/), shape: 'ellipse', x: 0.4, y: 0.3, w: 0.1, h: 0.2, labelId: 'l_m' });
    act(() => canvas.props!.onPointHit!('m_1'));
    expect(marksOf()[0].labelId).toBe('l_m');
    markHistories.clear();
    act(() => canvas.props!.onPointHit!('m_2'));
    expect(canUndoMarks('img_1')).toBe(false);

    act(() => canvas.props!.onPointRemove!('m_2'));
    expect(marksOf().map((m) => m.id)).toEqual(['m_1', added.id]);
    // Undo still works while counting, one click at a time.
    key('z', { ctrlKey: true });
    expect(marksOf().map((m) => m.id)).toEqual(['m_1', 'm_2', added.id]);
    expect(canUndoMarks('img_1')).toBe(false);
  });

  it('the head-up panel counts the shown image, takes digits and size steps, reopens the dialog and ends with Escape', async () => {
    localStorage.setItem(STORED, JSON.stringify({ labelIds: ['l_v', 'l_m'], size: 20 }));
    await mount();
    key('p');
    expect(screen.getByTitle('Usar «Viva» (1)')).toHaveTextContent('1');
    expect(screen.getByTitle('Usar «Muerta» (2)')).toHaveTextContent('1');
    key('2');
    expect(activeLabel()).toHaveTextContent('Muerta');
    act(() => canvas.props!.onPoint!({ x: 0.5, y: 0.5, w: 0.1, h: 0.2 }));
    expect(screen.getByTitle('Usar «Muerta» (2)')).toHaveTextContent('2');
    // R is swallowed while counting: the tool stays "point".
    key('r');
    expect(view().tool).toBe('point');
    key(']');
    expect(view().pointSize).toBe('24');
    expect(JSON.parse(localStorage.getItem(STORED)!)).toEqual({ labelIds: ['l_v', 'l_m'], size: 24 });

    fireEvent.click(screen.getByRole('button', { name: 'Cambiar…' }));
    const dialog = screen.getByRole('dialog', { name: 'Contador rápido' });
    expect(within(dialog).getByLabelText('Diámetro en píxeles')).toHaveValue(24);
    fireEvent.change(within(dialog).getByLabelText('Etiqueta de la tecla 1'), { target: { value: '' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Empezar a contar' }));
    expect(JSON.parse(localStorage.getItem(STORED)!)).toEqual({ labelIds: ['l_m'], size: 24 });
    expect(screen.queryByTitle('Usar «Viva» (1)')).toBeNull();

    key('Escape');
    expect(view()).toMatchObject({ tool: 'rect', fullscreen: 'false', pointSize: '' });
    expect(counterToggle()).toHaveAttribute('aria-pressed', 'false');
  });

  it('a stored configuration whose labels were all deleted opens the dialog with the first labels', async () => {
    localStorage.setItem(STORED, JSON.stringify({ labelIds: ['l_gone'], size: 33 }));
    await mount();
    fireEvent.click(counterToggle());
    const dialog = screen.getByRole('dialog', { name: 'Contador rápido' });
    expect(within(dialog).getByLabelText('Etiqueta de la tecla 1')).toHaveValue('l_v');
    expect(within(dialog).getByLabelText('Diámetro en píxeles')).toHaveValue(33);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancelar' }));
    expect(view()).toMatchObject({ tool: 'rect', fullscreen: 'false' });
  });

  it('the toolbar toggle ends counting, and in full screen the tally lists the examples of the image', async () => {
    localStorage.setItem(STORED, JSON.stringify({ labelIds: ['l_v'], size: 20 }));
    await mount();
    fireEvent.click(counterToggle());
    expect(view().tool).toBe('point');
    fireEvent.click(counterToggle());
    expect(view()).toMatchObject({ tool: 'rect', fullscreen: 'false' });

    act(() => canvas.props!.onFullscreenChange!(true));
    // The labels panel has a section of that name too: the tally is the one on the canvas.
    const tally = within(screen.getByTestId('canvas')).getByText('Ejemplos en esta imagen').closest('.qc-tally') as HTMLElement;
    expect(within(tally).getByTitle('Usar «Viva» (1)')).toHaveTextContent('Viva1');
    expect(within(tally).getByTitle('Usar «Muerta» (2)')).toHaveTextContent('Muerta1');
    fireEvent.click(within(tally).getByTitle('Usar «Muerta» (2)'));
    expect(activeLabel()).toHaveTextContent('Muerta');
    expect(within(tally).getByTitle('Usar «Muerta» (2)')).toHaveAttribute('aria-pressed', 'true');
  });

  it('leaving full screen while counting ends the count', async () => {
    localStorage.setItem(STORED, JSON.stringify({ labelIds: ['l_v'], size: 20 }));
    await mount();
    key('p');
    act(() => canvas.props!.onFullscreenChange!(false));
    expect(view()).toMatchObject({ tool: 'rect', fullscreen: 'false' });
  });
});
