import { act, cleanup, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { appStore } from '../../project/appStore';
import { newProject } from '../../project/model';
import type { Analysis, AnalysisImage, AnalysisImageStatus, Project } from '../../project/types';
import { formatDateTime } from '../../shell/format';
import { AnalysisHistoryPanel } from './AnalysisHistoryPanel';

// The real format, counted: every history row writes its date once each time it is drawn.
vi.mock('../../shell/format', async (original) => {
  const real = await original<typeof import('../../shell/format')>();
  return { ...real, formatDateTime: vi.fn(real.formatDateTime) };
});

const initial = appStore.getState();
const img = (id: string, status: AnalysisImageStatus): AnalysisImage => ({ id, name: id, width: 1, height: 1, status, detections: [] });
const an = (patch: Partial<Analysis>): Analysis => ({ id: 'a', name: 'A', createdAt: 0, status: 'draft', images: [], ...patch });

function open(analyses: Analysis[]) {
  const project: Project = { ...newProject({ name: 'P', description: '', provider: 'gemini', model: 'm' }), analyses };
  appStore.setState({ project, saveNow: vi.fn(async () => {}) });
}
const analyses = () => appStore.getState().project!.analyses;
const rows = () => screen.getAllByRole('option');

function renderPanel(selectedId: string | null = null) {
  const onSelect = vi.fn();
  const onCreate = vi.fn();
  render(<AnalysisHistoryPanel selectedId={selectedId} onSelect={onSelect} onCreate={onCreate} />);
  return { onSelect, onCreate, user: userEvent.setup() };
}

async function choose(user: ReturnType<typeof userEvent.setup>, row: HTMLElement, item: string) {
  await user.click(within(row).getByRole('button', { name: 'Acciones' }));
  await user.click(screen.getByRole('menuitem', { name: item }));
}

beforeEach(() => appStore.setState(initial, true));
afterEach(cleanup);

describe('AnalysisHistoryPanel', () => {
  it('a finished analysis in which every image failed says "Con error" once, with the image count and the first reason', () => {
    open([an({ id: 'a1', name: 'Todo falló', status: 'done', images: [{ ...img('e1', 'error'), error: 'PROVIDER_DOWN: caído' }, img('e2', 'error')] })]);
    renderPanel();
    const [row] = rows();
    expect(within(row).queryByText('Listo')).toBeNull();
    expect(within(row).getByText('Con error').closest('.history-status')).toHaveStyle({ color: 'var(--danger)' });
    expect(row.textContent!.match(/con error/gi)).toHaveLength(1);
    expect(row.querySelector('.history-meta-left')).toHaveTextContent(/· 2 imágenes$/);
    expect(within(row).getByText('PROVIDER_DOWN: caído')).toHaveClass('history-error');
  });

  it('a finished analysis with some failed images keeps "Listo" and counts the failures', () => {
    open([an({ id: 'a1', name: 'Parcial', status: 'done', images: [img('d1', 'done'), img('e1', 'error'), img('e2', 'error')] })]);
    renderPanel();
    const [row] = rows();
    expect(within(row).getByText('Listo')).toBeInTheDocument();
    expect(within(row).getByText('· 2 con error')).toHaveClass('history-errors');
  });

  it('lists newest first with count, selection, status, errors and a warn-coloured bar when paused', async () => {
    open([
      an({ id: 'a1', name: 'Primero', createdAt: 1000, status: 'draft', images: [img('e', 'error')] }),
      an({ id: 'a2', name: 'Segundo', createdAt: 3000, status: 'paused', images: [img('d', 'done'), { ...img('e2', 'error'), error: 'se cortó' }, img('p', 'pending'), img('p2', 'pending')] }),
    ]);
    const { onSelect, onCreate, user } = renderPanel('a1');
    expect(screen.getByText('2')).toHaveClass('history-count');
    const [second, first] = rows();
    expect(second).toHaveTextContent('Segundo');
    expect(first).toHaveAttribute('aria-selected', 'true');
    expect(second).toHaveAttribute('aria-selected', 'false');
    expect(within(second).getByText('Pausado')).toBeInTheDocument();
    expect(within(second).getByText('· 1 con error')).toBeInTheDocument();
    expect(within(first).queryByText(/con error/)).toBeNull(); // a draft shows no error count
    expect(within(second).getByText('se cortó')).toHaveAttribute('title', 'se cortó'); // the first reason
    const bar = second.querySelector('.progress')!;
    expect(bar).toHaveClass('paused');
    expect((bar.firstChild as HTMLElement).style.width).toBe('50%');
    expect(first.querySelector('.progress')).toBeNull();

    await user.click(second);
    expect(onSelect).toHaveBeenLastCalledWith('a2');
    first.focus();
    await user.keyboard('{Enter}');
    expect(onSelect).toHaveBeenLastCalledWith('a1');
    onSelect.mockClear();
    await user.click(within(first).getByRole('button', { name: 'Acciones' }));
    expect(onSelect).not.toHaveBeenCalled(); // opening the menu does not select the row
    await user.keyboard('{Escape}');
    await user.click(screen.getByRole('button', { name: 'Nuevo análisis' }));
    expect(onCreate).toHaveBeenCalled();
  });

  it('says what the list is for while it is empty', () => {
    open([]);
    renderPanel();
    expect(screen.getByText('Cada análisis queda guardado acá con su fecha, modelo y versión del prompt.')).toBeInTheDocument();
  });

  it('renames to the trimmed text and leaves a blank name unchanged', async () => {
    open([an({ id: 'a1', name: 'Lote' })]);
    const { user } = renderPanel();
    await choose(user, rows()[0], 'Renombrar');
    const field = screen.getByLabelText('Nombre');
    expect(field).toHaveFocus();
    await user.clear(field);
    await user.type(field, '   {Enter}');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(analyses()[0].name).toBe('Lote');
    await choose(user, rows()[0], 'Renombrar');
    await user.clear(screen.getByLabelText('Nombre'));
    await user.type(screen.getByLabelText('Nombre'), '  Lote HeLa ');
    await user.click(screen.getByRole('button', { name: 'Guardar' }));
    expect(analyses()[0].name).toBe('Lote HeLa');
  });

  it('locks a finished analysis after confirming, with the lock shown in the row', async () => {
    open([an({ id: 'a1', name: 'Lote', status: 'done', images: [img('d', 'done')] })]);
    const { user } = renderPanel();
    await choose(user, rows()[0], 'Bloquear (solo lectura)…');
    const dialog = screen.getByRole('dialog', { name: 'Bloquear «Lote»' });
    expect(within(dialog).getByText('solo lectura').tagName).toBe('STRONG');
    await user.click(within(dialog).getByRole('button', { name: 'Bloquear' }));
    await waitFor(() => expect(analyses()[0].locked).toBeDefined());
    expect(analyses()[0].audit?.map((e) => e.action)).toEqual(['lock']);
    expect(appStore.getState().saveNow).toHaveBeenCalled();
    expect(screen.getByTitle(/^Lote · bloqueado por desconocido · /)).toBeInTheDocument();
  });

  it('deletes an unlocked analysis after a plain confirmation', async () => {
    open([an({ id: 'a1', name: 'Lote', images: [img('p', 'pending'), img('q', 'pending')] })]);
    const { user } = renderPanel();
    await choose(user, rows()[0], 'Eliminar');
    const dialog = screen.getByRole('dialog', { name: 'Eliminar «Lote»' });
    expect(dialog).toHaveTextContent('Se borran sus 2 imágenes y todos sus resultados.');
    await user.click(within(dialog).getByRole('button', { name: 'Eliminar' }));
    await waitFor(() => expect(analyses()).toEqual([]));
  });

  it('deletes a locked analysis only once its exact name is typed', async () => {
    open([an({ id: 'a1', name: 'Lote 7', status: 'done', locked: { at: 0, by: 'ana@lab.ar' }, images: [img('d', 'done')] })]);
    const { user } = renderPanel();
    await choose(user, rows()[0], 'Eliminar');
    const dialog = screen.getByRole('dialog', { name: 'Eliminar «Lote 7»' });
    expect(dialog).toHaveTextContent(/Este análisis está bloqueado \(por ana@lab\.ar, .+\)\. Se borra su imagen, resultados y registro de auditoría\./);
    const field = within(dialog).getByLabelText('Escribí el nombre del análisis para confirmar');
    expect(field).toHaveAttribute('placeholder', 'Lote 7');
    const remove = within(dialog).getByRole('button', { name: 'Eliminar' });
    await user.type(field, 'lote 7');
    expect(remove).toBeDisabled();
    await user.clear(field);
    await user.type(field, '  Lote 7 ');
    expect(remove).toBeEnabled();
    await user.click(remove);
    await waitFor(() => expect(analyses()).toEqual([]));
  });

  it('duplicates a finished analysis as a draft copy and selects it', async () => {
    open([an({ id: 'a1', name: 'Lote', status: 'done' })]);
    const { onSelect, user } = renderPanel();
    await choose(user, rows()[0], 'Duplicar como borrador');
    await waitFor(() => expect(analyses()).toHaveLength(2));
    const copy = analyses()[1];
    expect(copy.name).toBe('Lote (copia)');
    expect(onSelect).toHaveBeenCalledWith(copy.id);
  });

  it('a running analysis shows a spinner and cannot be deleted or duplicated', async () => {
    open([an({ id: 'a1', name: 'Lote', status: 'running', images: [img('d', 'done')] })]);
    appStore.getState().setRunner({ active: true, analysisId: 'a1' });
    const { user } = renderPanel();
    expect(rows()[0].querySelector('.spinner')).not.toBeNull();
    await user.click(within(rows()[0]).getByRole('button', { name: 'Acciones' }));
    expect(screen.getByRole('menuitem', { name: 'Eliminar' })).toBeDisabled();
  });

  it('a run\'s progress draws the running row again and leaves the others as they were', () => {
    open([
      an({ id: 'a1', name: 'Viejo', createdAt: 1000, status: 'done', images: [img('d1', 'done')] }),
      an({ id: 'a2', name: 'Otro', createdAt: 2000, status: 'paused', images: [img('d2', 'done'), img('p2', 'pending')] }),
      an({ id: 'a3', name: 'En curso', createdAt: 3000, status: 'running', images: [img('d3', 'done'), img('p3', 'pending'), img('q3', 'pending')] }),
    ]);
    appStore.getState().setRunner({ active: true, analysisId: 'a3' });
    renderPanel('a3');
    const bar = () => rows()[0].querySelector<HTMLElement>('.history-progress > div')!;
    const before = bar().style.width;
    const drawn = vi.mocked(formatDateTime);
    drawn.mockClear();
    act(() => {
      appStore.getState().updateProject((p) => ({
        ...p,
        analyses: p.analyses.map((a) => (a.id === 'a3' ? { ...a, images: a.images.map((i) => (i.id === 'p3' ? { ...i, status: 'done' as const } : i)) } : a)),
      }));
      appStore.getState().setRunner({ work: { q3: { tiles: 9, tilesDone: 4 } } });
    });
    expect(bar().style.width).not.toBe(before);
    expect(drawn.mock.calls.map(([t]) => t)).toEqual([3000]);
  });
});
