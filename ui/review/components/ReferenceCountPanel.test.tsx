import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useState } from 'react';
import { appStore, useAppStore } from '../../project/appStore';
import { newProject } from '../../project/model';
import type { Analysis, AnalysisImage, Detection, Project } from '../../project/types';
import { applyDetectionEdit, canUndoDetections, detectionHistory, undoDetectionEdit } from '../../detection/analysisRecords';
import { referenceHistories } from '../referenceMarks';
import { saveReferenceQueue, takeQueueJustStarted } from '../referenceQueue';
import { useReferenceEditing, type ReferenceEditing } from '../useReferenceEditing';
import { ReferenceBanner } from './ReferenceBanner';
import { ReferenceCountPanel } from './ReferenceCountPanel';

const initial = appStore.getState();

function det(id: string, x: number, labelId = 'l_viva', extra: Partial<Detection> = {}): Detection {
  return { id, shape: 'rect', x, y: 0.1, w: 0.1, h: 0.1, labelId, source: 'ai', ...extra };
}

function img(id: string, detections: Detection[] = [], extra: Partial<AnalysisImage> = {}): AnalysisImage {
  return { id, name: `${id}.png`, width: 1000, height: 800, status: 'done', detections, ...extra };
}

function makeProject(analysis: Partial<Analysis> = {}): Project {
  return {
    ...newProject({ name: 'Viabilidad', description: '', provider: 'gemini', model: 'm' }),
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
        images: [img('img_1', [det('d_1', 0.1), det('d_2', 0.5, 'l_muerta'), det('d_3', 0.8)]), img('img_2'), img('img_3')],
        ...analysis,
      },
    ],
  };
}

const analysis = () => appStore.getState().project!.analyses[0];
const image = (id = 'img_1') => analysis().images.find((i) => i.id === id)!;
const marks = (id = 'img_1') => image(id).reference?.marks ?? [];

const editing: { current?: ReferenceEditing } = {};
const onNavigate = vi.fn();
const onExit = vi.fn();

/** The editor's reference mode reduced to the hook and the panel over the real store. */
function Host({ imageId }: { imageId: string }) {
  const a = useAppStore((s) => s.project!.analyses[0]);
  const labels = useAppStore((s) => s.project!.labels);
  const im = a.images.find((i) => i.id === imageId)!;
  const e = useReferenceEditing(a, im, labels);
  editing.current = e;
  const [selected, setSelected] = useState<string | null>(null);
  const [active, setActive] = useState<string | null>('l_viva');
  return (
    <>
      <span data-testid="can-undo">{String(e.canUndo)}</span>
      <ReferenceCountPanel
        analysis={a}
        image={im}
        labels={labels}
        editing={e}
        selectedId={selected}
        onSelect={setSelected}
        activeLabelId={active}
        onActiveLabel={setActive}
        onNavigate={onNavigate}
        onExit={onExit}
      />
    </>
  );
}

const addMark = (x: number, labelId = 'l_viva') =>
  act(() => editing.current!.add({ x, y: 0.1, w: 0.1, h: 0.1 }, 'ellipse', labelId));

beforeEach(() => {
  detectionHistory.clearAll();
  referenceHistories.clearAll();
  sessionStorage.clear();
  takeQueueJustStarted();
  onNavigate.mockReset();
  onExit.mockReset();
  appStore.setState(initial, true);
  appStore.setState({ ready: true, project: makeProject(), user: { email: 'ana@lab.ar', name: 'Ana', method: 'password' } });
});
afterEach(cleanup);

describe('reference marks beside detection edits', () => {
  it('keeps the two histories apart: undoing marks never touches detections, and the other way round', () => {
    render(<Host imageId="img_1" />);
    expect(applyDetectionEdit('a_1', 'img_1', (list) => list.slice(1), [{ action: 'delete' }])).toBe(true);
    addMark(0.1);
    addMark(0.5, 'l_muerta');
    expect(screen.getByTestId('can-undo')).toHaveTextContent('true');
    act(() => void editing.current!.undo());
    expect(marks()).toHaveLength(1);
    expect(image().detections.map((d) => d.id)).toEqual(['d_2', 'd_3']);
    expect(undoDetectionEdit('a_1', 'img_1')).toBe(true);
    expect(marks()).toHaveLength(1);
    expect(image().detections).toHaveLength(3);
    expect(analysis().audit?.map((e) => e.action)).toEqual(['delete', 'undo']);
    act(() => void editing.current!.redo());
    expect(marks()).toHaveLength(2);
    expect(analysis().audit?.map((e) => e.action)).toEqual(['delete', 'undo']);
  });

  it('on a locked analysis marks are added, relabelled, undone and completed, with no audit entry', () => {
    appStore.setState({ project: makeProject({ locked: { at: 1, by: 'jefa@lab.ar' } }) });
    render(<Host imageId="img_1" />);
    addMark(0.1);
    expect(marks()).toHaveLength(1);
    fireEvent.click(screen.getByRole('option', { name: /1\s*Viva/ }));
    fireEvent.click(screen.getByRole('button', { name: /Muerta/ }));
    expect(marks()[0].labelId).toBe('l_muerta');
    act(() => void editing.current!.undo());
    expect(marks()[0].labelId).toBe('l_viva');
    fireEvent.click(screen.getByRole('checkbox', { name: /Marqué todas las células/ }));
    expect(image().reference).toMatchObject({ complete: true, by: 'ana@lab.ar' });
    expect(analysis().audit ?? []).toEqual([]);
    expect(applyDetectionEdit('a_1', 'img_1', (list) => list.slice(1))).toBe(false);
    expect(canUndoDetections('a_1', 'img_1')).toBe(false);
  });

  it('shows the banner, with the locked sentence only when locked', () => {
    const { rerender } = render(<ReferenceBanner locked={false} />);
    expect(screen.getByRole('status')).toHaveTextContent(
      'Conteo de referencia. Contá todas las células sin ver la IA: sus detecciones están ocultas.',
    );
    expect(screen.getByRole('status')).not.toHaveTextContent('bloqueado');
    rerender(<ReferenceBanner locked />);
    expect(screen.getByRole('status')).toHaveTextContent('El análisis está bloqueado, pero la referencia no cambia sus resultados.');
  });
});

describe('ReferenceCountPanel', () => {
  it('lists marks and counts per label; a label click relabels the selection and makes the label active', () => {
    render(<Host imageId="img_1" />);
    expect(screen.getByText('Todavía no marcaste células en esta imagen.')).toBeInTheDocument();
    addMark(0.1);
    addMark(0.5);
    const list = screen.getByRole('listbox', { name: 'Marcas de referencia' });
    expect(within(list).getAllByRole('option')).toHaveLength(2);
    const muerta = screen.getByRole('button', { name: /Muerta/ });
    expect(muerta).toHaveAttribute('title', 'Usar «Muerta» para nuevas marcas');
    fireEvent.click(within(list).getAllByRole('option')[1]);
    expect(muerta).toHaveAttribute('title', 'Cambiar la marca seleccionada a «Muerta»');
    fireEvent.click(muerta);
    expect(marks().map((m) => m.labelId)).toEqual(['l_viva', 'l_muerta']);
    expect(muerta).toHaveAttribute('aria-selected', 'true');
    fireEvent.click(screen.getByRole('button', { name: /Ver la IA/ }));
    expect(onExit).toHaveBeenCalledTimes(1);
  });

  it('once complete compares with the AI; unticking drops the comparison', () => {
    render(<Host imageId="img_1" />);
    addMark(0.1);
    addMark(0.5);
    addMark(0.3);
    expect(screen.queryByText('Encontró')).toBeNull();
    fireEvent.click(screen.getByRole('checkbox'));
    const tiles = screen.getByRole('region', { name: 'Comparación con la IA' });
    expect(tiles).toHaveTextContent('2Encontró1Se le pasaron1Inventó');
    expect(tiles).toHaveTextContent('IA: 3 · Manual: 3 · etiqueta coincide en 50 % de las encontradas');
    fireEvent.click(screen.getByRole('checkbox'));
    expect(image().reference).toEqual({ marks: marks(), complete: false });
    expect(screen.queryByText('Encontró')).toBeNull();
  });

  it('shows the validation queue: position, "Siguiente" to the next incomplete image, "Cola completa" at the end', () => {
    saveReferenceQueue({ analysisId: 'a_1', imageIds: ['img_gone', 'img_2', 'img_1', 'img_3'] });
    const view = render(<Host imageId="img_1" />);
    expect(screen.getByText('Validación: imagen 2 de 3')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Siguiente' }));
    expect(onNavigate).toHaveBeenCalledWith('img_3');
    view.unmount();

    const p = appStore.getState().project!;
    const done = { marks: [], complete: true };
    appStore.setState({
      project: { ...p, analyses: [{ ...p.analyses[0], images: p.analyses[0].images.map((i) => (i.id === 'img_1' ? i : { ...i, reference: done })) }] },
    });
    render(<Host imageId="img_1" />);
    expect(screen.getByText('Cola completa')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Siguiente' })).toBeNull();
  });

  it('shows no queue line for an image outside the queue or a queue of another analysis', () => {
    saveReferenceQueue({ analysisId: 'a_2', imageIds: ['img_1'] });
    render(<Host imageId="img_1" />);
    expect(screen.queryByText(/Validación:/)).toBeNull();
  });
});
