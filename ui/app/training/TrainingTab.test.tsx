import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ImageCanvasProps } from '../../images/components/ImageCanvas';
import { appStore } from '../../project/appStore';
import type { Mark, Project } from '../../project/types';
import { clearMarksClipboardForTests } from '../../review/marksClipboard';
import { markHistories } from '../../review/training';
import { label, mark, trainingImage, trainingProject } from '../../review/trainingTestHost';

// A stand-in canvas: buttons that draw a shape, select or move a mark, and
// the waiting shape's picker as the canvas would place it.
vi.mock('../../images/components/ImageCanvas', () => ({
  ImageCanvas: (props: ImageCanvasProps) => (
    <div data-testid="canvas" data-tool={String(props.tool)} data-shapes={JSON.stringify(props.shapes ?? [])}>
      <button
        type="button"
        onClick={() => {
          props.onDrawStart?.();
          props.onCreate?.({ x: 0.1, y: 0.2, w: 0.1, h: 0.1 }, 'ellipse');
        }}
      >
        dibujar
      </button>
      {(props.shapes ?? []).map((s) => (
        <button key={s.id} type="button" onClick={() => props.onSelect?.(s.id)}>
          {`marca ${s.tag}`}
        </button>
      ))}
      <button type="button" onClick={() => props.selectedId && props.onCommit?.(props.selectedId, { x: 0.5, y: 0.5, w: 0.1, h: 0.1 })}>
        mover
      </button>
      {props.pending && props.renderPending?.({ left: 100, top: 100, width: 20, height: 20 }, { width: 800, height: 600 })}
      {props.children}
    </div>
  ),
}));
vi.mock('../../images/useStoredImageUrl', () => ({
  useStoredImageUrl: () => 'blob:image',
  useStoredPicture: () => ({ preview: 'blob:image', src: undefined, wantFull: () => undefined }),
}));

const { TrainingTab } = await import('./TrainingTab');

const initial = appStore.getState();

/** Shows the tab and lets the frame after it pass: the canvas comes a frame after the rest. */
async function showTab() {
  const shown = render(<TrainingTab />);
  await act(() => new Promise<void>((done) => requestAnimationFrame(() => setTimeout(done, 0))));
  return shown;
}

function open(project: Project) {
  appStore.setState({ project, focus: {}, toasts: [] });
}

function project(): Project {
  return trainingProject({
    labels: [label('l_v', 'Viva', '#22d3ee'), label('l_m', 'Muerta', '#e879f9')],
    trainingImages: [
      trainingImage('img_1', [mark('m_1', 'l_v'), mark('m_2', 'l_m', { note: 'borde' })]),
      trainingImage('img_2'),
      trainingImage('img_3'),
    ],
  });
}

const marksOf = (imageId: string): Mark[] => appStore.getState().project!.trainingImages.find((i) => i.id === imageId)!.marks;
const toastTexts = () => appStore.getState().toasts.map((t) => `${t.kind}: ${t.text}`);
const key = (k: string, init: KeyboardEventInit = {}) => act(() => void fireEvent.keyDown(window, { key: k, ...init }));

beforeEach(() => {
  markHistories.clear();
  clearMarksClipboardForTests();
});

afterEach(() => {
  cleanup();
  appStore.setState(initial, true);
});

describe('drawing and the label picker', () => {
  it('a drawn shape waits in the picker; a digit gives it that label, makes it active, and undo and redo step it', async () => {
    open(project());
    await showTab();
    await userEvent.click(screen.getByText('dibujar'));
    const picker = screen.getByRole('dialog', { name: 'Etiquetar forma' });
    expect(within(picker).getByText('Enter confirma · Esc cancela')).toBeInTheDocument();
    key('2');
    expect(screen.queryByRole('dialog', { name: 'Etiquetar forma' })).toBeNull();
    const added = marksOf('img_1')[2];
    expect(added).toMatchObject({ shape: 'ellipse', x: 0.1, y: 0.2, labelId: 'l_m' });
    expect(added.id).toMatch(/^m_/);
    expect(screen.getByText('Etiqueta activa').nextSibling).toHaveTextContent('Muerta');
    key('z', { ctrlKey: true });
    expect(marksOf('img_1').map((m) => m.id)).toEqual(['m_1', 'm_2']);
    key('Z', { metaKey: true, shiftKey: true });
    expect(marksOf('img_1')).toHaveLength(3);
  });

  it('undo while a shape waits discards only that shape and keeps the history', async () => {
    open(project());
    await showTab();
    await userEvent.click(screen.getByText('marca 1'));
    key('2');
    expect(marksOf('img_1')[0].labelId).toBe('l_m');
    await userEvent.click(screen.getByText('dibujar'));
    key('z', { ctrlKey: true });
    expect(screen.queryByRole('dialog', { name: 'Etiquetar forma' })).toBeNull();
    expect(marksOf('img_1').map((m) => m.labelId)).toEqual(['l_m', 'l_m']);
    // The relabel is still the next undo step.
    key('z', { ctrlKey: true });
    expect(marksOf('img_1')[0].labelId).toBe('l_v');
  });

  it('a second drawing gives the waiting shape the active label; with no label it is discarded', async () => {
    open(project());
    await showTab();
    await userEvent.click(screen.getByText('dibujar'));
    await userEvent.click(screen.getByText('dibujar'));
    expect(marksOf('img_1').map((m) => m.labelId)).toEqual(['l_v', 'l_m', 'l_v']);
    expect(marksOf('img_1')[2].note).toBeUndefined();
    cleanup();

    open({ ...project(), labels: [], trainingImages: [trainingImage('img_1')] });
    await showTab();
    await userEvent.click(screen.getByText('dibujar'));
    await userEvent.click(screen.getByText('dibujar'));
    expect(marksOf('img_1')).toEqual([]);
    expect(screen.getByRole('dialog', { name: 'Etiquetar forma' })).toBeInTheDocument();
  });

  it('typing a new name with a comment creates the label once and marks the shape with it', async () => {
    open(project());
    await showTab();
    await userEvent.click(screen.getByText('dibujar'));
    await userEvent.click(screen.getByText('+ Comentario'));
    await userEvent.keyboard('  núcleo partido ');
    await userEvent.click(screen.getByLabelText('Nombre de la etiqueta'));
    await userEvent.keyboard('En mitosis');
    expect(screen.getByText('Enter crea «En mitosis» · Esc cancela')).toBeInTheDocument();
    await userEvent.keyboard('{Enter}');
    const labels = appStore.getState().project!.labels;
    expect(labels.map((l) => l.name)).toEqual(['Viva', 'Muerta', 'En mitosis']);
    expect(marksOf('img_1')[2]).toMatchObject({ labelId: labels[2].id, note: 'núcleo partido' });
  });

  it('a letter typed outside the fields starts the name; Escape cancels the shape', async () => {
    open(project());
    await showTab();
    await userEvent.click(screen.getByText('dibujar'));
    await userEvent.keyboard('m');
    expect(screen.getByLabelText('Nombre de la etiqueta')).toHaveFocus();
    await userEvent.keyboard('uer{Enter}');
    expect(marksOf('img_1')[2].labelId).toBe('l_m');
    await userEvent.click(screen.getByText('dibujar'));
    await userEvent.keyboard('{Escape}');
    expect(marksOf('img_1')).toHaveLength(3);
  });
});

describe('workspace keys', () => {
  it('1–9 relabels the selected mark, Delete removes it, and mod combinations outside the table do nothing', async () => {
    open(project());
    await showTab();
    await userEvent.click(screen.getByText('marca 1'));
    key('2', { ctrlKey: true });
    key('Backspace', { metaKey: true });
    expect(marksOf('img_1').map((m) => [m.id, m.labelId])).toEqual([
      ['m_1', 'l_v'],
      ['m_2', 'l_m'],
    ]);
    key('2');
    expect(marksOf('img_1')[0].labelId).toBe('l_m');
    key('Delete');
    expect(marksOf('img_1').map((m) => m.id)).toEqual(['m_2']);
    key('z', { ctrlKey: true });
    expect(marksOf('img_1').map((m) => m.id)).toEqual(['m_1', 'm_2']);
  });

  it('moving a mark replaces its box in one step', async () => {
    open(project());
    await showTab();
    await userEvent.click(screen.getByText('marca 2'));
    await userEvent.click(screen.getByText('mover'));
    expect(marksOf('img_1')[1]).toMatchObject({ x: 0.5, y: 0.5, note: 'borde' });
    key('z', { ctrlKey: true });
    expect(marksOf('img_1')[1]).toMatchObject({ x: 0.1, y: 0.1 });
  });

  it('arrows wrap around the images; keys stay quiet while typing in a field', async () => {
    open(project());
    await showTab();
    key('ArrowLeft');
    expect(screen.getByText('3/3')).toBeInTheDocument();
    key('ArrowRight');
    expect(screen.getByText('1/3')).toBeInTheDocument();
    await userEvent.click(screen.getByText('+ Nueva'));
    await userEvent.keyboard('{ArrowRight}2');
    expect(screen.getByText('1/3')).toBeInTheDocument();
  });

  it('copies all marks of an image and pastes them into another as one step, comments included', async () => {
    open(project());
    await showTab();
    key('c', { ctrlKey: true });
    expect(toastTexts()).toContain('ok: Se copiaron 2 marcas');
    key('ArrowRight');
    key('v', { ctrlKey: true });
    expect(marksOf('img_2').map((m) => [m.labelId, m.note])).toEqual([
      ['l_v', undefined],
      ['l_m', 'borde'],
    ]);
    expect(toastTexts()).toContain('ok: Se pegaron 2 marcas');
    key('z', { ctrlKey: true });
    expect(marksOf('img_2')).toEqual([]);
  });

  it('pasting where the labels are missing names each once and is an error when nothing lands', async () => {
    open(project());
    await showTab();
    key('c', { ctrlKey: true });
    act(() =>
      appStore.getState().updateProject((p) => ({ ...p, labels: [label('l_x', 'Otra')], trainingImages: p.trainingImages.map((i) => ({ ...i, marks: [] })) })),
    );
    key('v', { ctrlKey: true });
    expect(marksOf('img_1')).toEqual([]);
    expect(toastTexts()).toContain('error: Se pegaron 0 marcas. Se omitieron las de «Viva», «Muerta» (etiqueta inexistente aquí)');
  });
});

describe('history rules', () => {
  it('keeps the undo steps when the tab is left and entered again', async () => {
    open(project());
    const first = await showTab();
    await userEvent.click(screen.getByText('marca 1'));
    key('Delete');
    first.unmount();
    await showTab();
    expect(screen.getByRole('button', { name: /^Deshacer/ })).toBeEnabled();
    await userEvent.click(screen.getByRole('button', { name: /^Deshacer/ }));
    expect(marksOf('img_1').map((m) => m.id)).toEqual(['m_1', 'm_2']);
  });

  it('deleting a label in the editor removes its marks and leaves nothing to undo', async () => {
    open(project());
    await showTab();
    await userEvent.click(screen.getByText('dibujar'));
    key('1');
    expect(screen.getByRole('button', { name: /^Deshacer/ })).toBeEnabled();
    await userEvent.click(screen.getByRole('button', { name: 'Editar Muerta' }));
    await userEvent.click(within(screen.getByRole('dialog', { name: 'Editar etiqueta' })).getByRole('button', { name: /Eliminar/ }));
    const confirm = screen.getByRole('dialog', { name: 'Eliminar etiqueta' });
    expect(confirm).toHaveTextContent('Se elimina Muerta y sus 1 ejemplo en todas las imágenes de entrenamiento. Esta acción no se puede deshacer.');
    await userEvent.click(within(confirm).getByRole('button', { name: 'Eliminar' }));
    expect(appStore.getState().project!.labels.map((l) => l.name)).toEqual(['Viva']);
    expect(marksOf('img_1').map((m) => m.labelId)).toEqual(['l_v', 'l_v']);
    expect(screen.getByRole('button', { name: /^Deshacer/ })).toBeDisabled();
  });

  it('a typed description is never thrown away by a stray click outside: it asks first', async () => {
    open(project());
    await showTab();
    await userEvent.click(screen.getByRole('button', { name: 'Editar Viva' }));
    const backdrop = () => document.querySelector('.modal-backdrop') as HTMLElement;
    // Unchanged, a click outside closes at once.
    fireEvent.mouseDown(backdrop());
    expect(screen.queryByRole('dialog', { name: 'Editar etiqueta' })).toBeNull();

    await userEvent.click(screen.getByRole('button', { name: 'Editar Viva' }));
    const editor = screen.getByRole('dialog', { name: 'Editar etiqueta' });
    await userEvent.type(within(editor).getByPlaceholderText(/Criterio visual/), 'núcleo íntegro');
    fireEvent.mouseDown(backdrop());
    const ask = screen.getByRole('dialog', { name: 'Descartar cambios' });
    expect(ask).toHaveTextContent('Los cambios en «Viva» no se guardaron. Si cerrás ahora, se pierden.');
    // Going back keeps the draft; Escape asks again.
    await userEvent.click(within(ask).getByRole('button', { name: 'Cancelar' }));
    expect(screen.queryByRole('dialog', { name: 'Descartar cambios' })).toBeNull();
    expect(within(editor).getByPlaceholderText(/Criterio visual/)).toHaveValue('núcleo íntegro');
    await userEvent.keyboard('{Escape}');
    expect(screen.getByRole('dialog', { name: 'Editar etiqueta' })).toBeInTheDocument();
    await userEvent.click(within(screen.getByRole('dialog', { name: 'Descartar cambios' })).getByRole('button', { name: 'Descartar' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(appStore.getState().project!.labels[0].description).toBe('');

    // Saved, the description stays; "Cancelar" of the editor closes without asking.
    await userEvent.click(screen.getByRole('button', { name: 'Editar Viva' }));
    await userEvent.type(within(screen.getByRole('dialog')).getByPlaceholderText(/Criterio visual/), 'núcleo íntegro');
    await userEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Guardar' }));
    expect(appStore.getState().project!.labels[0].description).toBe('núcleo íntegro');
    await userEvent.click(screen.getByRole('button', { name: 'Editar Viva' }));
    await userEvent.type(within(screen.getByRole('dialog')).getByPlaceholderText(/Criterio visual/), ' y claro');
    await userEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Cancelar' }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('renaming to blanks keeps the old name', async () => {
    open(project());
    await showTab();
    await userEvent.click(screen.getByRole('button', { name: 'Editar Viva' }));
    const dialog = screen.getByRole('dialog', { name: 'Editar etiqueta' });
    const name = within(dialog).getAllByRole('textbox')[0];
    await userEvent.clear(name);
    await userEvent.type(name, '   {Enter}');
    expect(appStore.getState().project!.labels[0].name).toBe('Viva');
  });
});

describe('labels panel', () => {
  it('"+ Nueva" finds or creates on Enter and makes the label active; Escape creates nothing', async () => {
    open(project());
    await showTab();
    await userEvent.click(screen.getByText('+ Nueva'));
    await userEvent.keyboard('  muerta {Enter}');
    expect(appStore.getState().project!.labels).toHaveLength(2);
    expect(screen.getByText('Etiqueta activa').nextSibling).toHaveTextContent('Muerta');
    await userEvent.click(screen.getByText('+ Nueva'));
    await userEvent.keyboard('Dudosa{Escape}');
    expect(screen.queryByPlaceholderText('Nombre (p. ej. En mitosis)')).toBeNull();
    expect(appStore.getState().project!.labels.map((l) => l.name)).toEqual(['Viva', 'Muerta']);
    await userEvent.click(screen.getByText('+ Nueva'));
    await userEvent.keyboard('En mitosis');
    await userEvent.click(screen.getByText('Ejemplos en esta imagen'));
    expect(appStore.getState().project!.labels.map((l) => l.name)).toEqual(['Viva', 'Muerta', 'En mitosis']);
  });

  it('the selected mark comment is stored trimmed as one step; an emptied comment is removed', async () => {
    open(project());
    await showTab();
    const panel = screen.getByRole('region', { name: 'Etiquetas' });
    await userEvent.click(within(panel).getByRole('button', { name: /^2Muerta/ }));
    expect(screen.getByTestId('canvas')).toHaveAttribute('data-tool', 'select');
    const note = within(panel).getByPlaceholderText('Comentario (opcional)');
    expect(note).toHaveValue('borde');
    await userEvent.clear(note);
    await userEvent.type(note, '  borde roto {Enter}');
    expect(marksOf('img_1')[1].note).toBe('borde roto');
    await userEvent.clear(within(panel).getByPlaceholderText('Comentario (opcional)'));
    await userEvent.keyboard('{Escape}');
    expect('note' in marksOf('img_1')[1]).toBe(false);
    key('z', { ctrlKey: true });
    expect(marksOf('img_1')[1].note).toBe('borde roto');
  });

  it('a swatch opens the palette and a pick recolours the label', async () => {
    open(project());
    await showTab();
    await userEvent.click(screen.getByRole('button', { name: 'Cambiar color de Viva' }));
    await userEvent.click(screen.getByRole('button', { name: '#fb923c' }));
    expect(appStore.getState().project!.labels[0].color).toBe('#fb923c');
    expect(screen.queryByRole('button', { name: '#fb923c' })).toBeNull();
  });
});

describe('image list and importer', () => {
  it('removing the selected last image selects the one before; removing the only one shows the importer', async () => {
    open(project());
    await showTab();
    key('ArrowLeft');
    await userEvent.click(screen.getByRole('button', { name: 'Quitar img_3.png' }));
    const dialog = screen.getByRole('dialog', { name: 'Quitar imagen' });
    expect(dialog).toHaveTextContent('Se quita img_3.png del entrenamiento. Esta acción no se puede deshacer.');
    await userEvent.click(within(dialog).getByRole('button', { name: 'Quitar' }));
    expect(screen.getByText('2/2')).toBeInTheDocument();
    cleanup();

    open({ ...project(), trainingImages: [trainingImage('img_1', [mark('m_1', 'l_v')])] });
    await showTab();
    await userEvent.click(screen.getByRole('button', { name: 'Quitar img_1.png' }));
    expect(screen.getByRole('dialog', { name: 'Quitar imagen' })).toHaveTextContent('junto con sus 1 ejemplo.');
    await userEvent.click(within(screen.getByRole('dialog', { name: 'Quitar imagen' })).getByRole('button', { name: 'Quitar' }));
    expect(screen.getByText('Agregá fotos para marcar ejemplos')).toBeInTheDocument();
    expect(screen.getByText('Todavía no hay imágenes.')).toBeInTheDocument();
  });

  it('a failed import of the sample images shows an error toast and leaves the project unchanged', async () => {
    open({ ...project(), trainingImages: [] });
    await showTab();
    // The test page has no 2-D canvas, so painting the samples fails.
    await userEvent.click(screen.getByRole('button', { name: 'Usar imágenes de ejemplo' }));
    expect(toastTexts()).toEqual(['error: No se pudieron crear las imágenes de ejemplo: Error: No se pudo preparar el lienzo de la imagen']);
    expect(appStore.getState().project!.trainingImages).toEqual([]);
    expect(screen.getByRole('button', { name: 'Usar imágenes de ejemplo' })).toBeEnabled();
  });
});

describe('examples gallery', () => {
  it('groups by label with the warning pill and key hint, and deletes with an undo in the toast', async () => {
    const many = Array.from({ length: 5 }, (_, i) => mark(`m_v${i}`, 'l_v'));
    open({
      ...project(),
      labels: [...project().labels, label('l_e', 'En mitosis')],
      trainingImages: [trainingImage('img_1', [...many, mark('m_2', 'l_m', { note: 'borde' })])],
    });
    await showTab();
    await userEvent.click(screen.getByRole('tab', { name: /Ejemplos/ }));
    const viva = screen.getByRole('region', { name: 'Viva' });
    const muerta = screen.getByRole('region', { name: 'Muerta' });
    const mitosis = screen.getByRole('region', { name: 'En mitosis' });
    expect(within(viva).queryByText(/Pocos ejemplos/)).toBeNull();
    expect(within(muerta).getByText(/Pocos ejemplos: marcá al menos 5/)).toBeInTheDocument();
    expect(within(mitosis).getByText('Sin ejemplos. Activá esta etiqueta en Anotar (tecla 3) y dibujá algunas células.')).toBeInTheDocument();
    expect(within(muerta).getByTitle('img_1.png · borde')).toBeInTheDocument();

    await userEvent.click(within(muerta).getByRole('button', { name: 'Eliminar ejemplo' }));
    expect(marksOf('img_1').some((m) => m.id === 'm_2')).toBe(false);
    const toast = appStore.getState().toasts.at(-1)!;
    expect([toast.kind, toast.text, toast.action?.label]).toEqual(['info', 'Ejemplo eliminado', 'Deshacer']);
    act(() => toast.action!.run());
    expect(marksOf('img_1').some((m) => m.id === 'm_2')).toBe(true);
  });

  it('a click on a crop opens that mark selected in Anotar with the select tool', async () => {
    open(project());
    await showTab();
    await userEvent.click(screen.getByRole('tab', { name: /Ejemplos/ }));
    await userEvent.click(screen.getByTitle('img_1.png · borde'));
    expect(screen.getByRole('tab', { name: 'Anotar' })).toHaveAttribute('aria-selected', 'true');
    expect(await screen.findByTestId('canvas')).toHaveAttribute('data-tool', 'select');
    expect(screen.getByText(/Esc deselecciona/)).toBeInTheDocument();
    expect(screen.getByRole('button', { name: /^marca 2/ })).toBeInTheDocument();
  });

  it('the store focus opens an image in a view and is consumed', async () => {
    open(project());
    act(() => appStore.getState().go({ kind: 'project', tab: 'training' }, { trainingImageId: 'img_3', trainingView: 'anotar' }));
    await showTab();
    expect(screen.getByText('3/3')).toBeInTheDocument();
    expect(appStore.getState().focus).toEqual({});
  });
});
