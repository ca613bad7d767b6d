import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const shell = vi.hoisted(() => ({ desktop: true }));
vi.mock('../../shell/services', async (importOriginal) => {
  const actual = await importOriginal<Record<string, unknown>>();
  return {
    ...actual,
    get isDesktop() {
      return shell.desktop;
    },
  };
});

import { appStore } from '../../project/appStore';
import { newProject } from '../../project/model';
import type { LocalModelSettings, Project } from '../../project/types';
import { DetectionModePanel } from './DetectionModePanel';

const initial = appStore.getState();
const label = (id: string, name: string) => ({ id, name, description: '', color: '#4d8df5' });

function open(patch: Partial<Project> = {}, localModel: Partial<LocalModelSettings> = {}) {
  const project = { ...newProject({ name: 'P', description: '', provider: 'gemini', model: 'gemini-3.8-flash' }), ...patch };
  appStore.setState({
    project,
    settings: { ...initial.settings, localModel: { ...initial.settings.localModel, ...localModel } },
  });
}
const project = () => appStore.getState().project!;
const modeButton = (name: string) => screen.getByRole('button', { name });

beforeEach(() => {
  appStore.setState(initial, true);
  shell.desktop = true;
});
afterEach(cleanup);

describe('DetectionModePanel', () => {
  it('warns about an unchecked local model until a check has stored its version text', () => {
    open({ detectionMode: 'hybrid' });
    render(<DetectionModePanel />);
    expect(screen.getByText(/Cellpose todavía no está verificado/)).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Configurar' })).toBeInTheDocument();

    // A successful check stores the version it reported, not `true`.
    act(() => appStore.setState({ settings: { ...appStore.getState().settings, localModel: { ...initial.settings.localModel, verified: '3.1.1.2' } } }));
    expect(screen.queryByText(/Cellpose todavía no está verificado/)).toBeNull();

    act(() => appStore.setState({ settings: { ...appStore.getState().settings, localModel: { ...initial.settings.localModel, verified: 'instalado' } } }));
    expect(screen.queryByText(/Cellpose todavía no está verificado/)).toBeNull();

    // A failed check removes the mark again.
    act(() => appStore.setState({ settings: { ...appStore.getState().settings, localModel: { ...initial.settings.localModel } } }));
    expect(screen.getByText(/Cellpose todavía no está verificado/)).toBeInTheDocument();
  });

  it('"Configurar" opens the settings from the project; cloud mode shows no warning', async () => {
    const user = userEvent.setup();
    open({ detectionMode: 'local', labels: [label('l1', 'Núcleo')] });
    render(<DetectionModePanel />);
    await user.click(screen.getByRole('button', { name: 'Configurar' }));
    expect(appStore.getState().view).toEqual({ kind: 'settings', from: 'project' });
    cleanup();
    open({ detectionMode: 'cloud' });
    render(<DetectionModePanel />);
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('in a plain browser says the local model needs the desktop app, without a button, even when verified', () => {
    shell.desktop = false;
    open({ detectionMode: 'local' }, { verified: '3.0' });
    render(<DetectionModePanel />);
    expect(screen.getByText('El modelo local solo funciona en la app de escritorio.')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Configurar' })).toBeNull();
  });

  it('switches modes, hides the tiling panel in local mode and keeps its values', async () => {
    const user = userEvent.setup();
    open({ tiling: { mode: 'fixed', tileSize: 1024, overlap: 0.2 } });
    render(<DetectionModePanel />);
    expect(modeButton('IA en la nube')).toHaveAttribute('aria-pressed', 'true');
    expect(screen.getByText('La IA ubica y clasifica cada célula.')).toBeInTheDocument();
    expect(modeButton('Siempre')).toHaveAttribute('aria-pressed', 'true');

    await user.click(modeButton('Local'));
    expect(project().detectionMode).toBe('local');
    expect(screen.queryByRole('group', { name: 'Mosaicos' })).toBeNull();
    expect(screen.getByText('Solo Cellpose: cuenta sin clasificar, sin costo y sin enviar imágenes.')).toBeInTheDocument();

    await user.click(modeButton('Híbrido'));
    expect(project().tiling).toEqual({ mode: 'fixed', tileSize: 1024, overlap: 0.2 });
    expect(screen.getByText('1.024 px')).toBeInTheDocument();
    expect(screen.getByText('20 %')).toBeInTheDocument();
  });

  it('shows the defaults without a tiling record and stores the whole record on a slider move', () => {
    open({ tiling: undefined });
    render(<DetectionModePanel />);
    expect(modeButton('Automático')).toHaveAttribute('aria-pressed', 'true');
    expect(screen.getByText('1.536 px')).toBeInTheDocument();
    expect(screen.getByText('15 %')).toBeInTheDocument();
    fireEvent.change(screen.getByLabelText('Tamaño'), { target: { value: '1024' } });
    expect(project().tiling).toEqual({ mode: 'auto', tileSize: 1024, overlap: 0.15 });
    fireEvent.change(screen.getByLabelText('Superposición'), { target: { value: '22' } });
    expect(project().tiling).toEqual({ mode: 'auto', tileSize: 1024, overlap: 0.22 });
  });

  it('rounds a stored overlap for the slider and hides the sliders when tiling is off', async () => {
    const user = userEvent.setup();
    open({ tiling: { mode: 'auto', tileSize: 1536, overlap: 0.155 } });
    render(<DetectionModePanel />);
    expect(screen.getByLabelText('Superposición')).toHaveValue('16');
    expect(screen.getByText('16 %')).toBeInTheDocument();
    await user.click(modeButton('Desactivado'));
    expect(project().tiling).toEqual({ mode: 'off', tileSize: 1536, overlap: 0.155 });
    expect(screen.queryByLabelText('Tamaño')).toBeNull();
  });

  it('disables the mode and tiling controls during a run, but not the local label', () => {
    open({ tiling: undefined });
    appStore.getState().setRunner({ active: true, analysisId: 'a_x' });
    const { rerender } = render(<DetectionModePanel />);
    for (const name of ['IA en la nube', 'Híbrido', 'Local', 'Automático', 'Desactivado', 'Siempre']) expect(modeButton(name)).toBeDisabled();
    expect(screen.getByLabelText('Tamaño')).toBeDisabled();
    expect(screen.getByLabelText('Superposición')).toBeDisabled();
    act(() => appStore.setState({ project: { ...project(), detectionMode: 'local', labels: [label('l1', 'Núcleo')] } }));
    rerender(<DetectionModePanel />);
    expect(screen.getByLabelText('Etiqueta para todas las células')).toBeEnabled();
  });

  it('local label: shows the first label for a deleted one without writing it, and stores a choice', async () => {
    const user = userEvent.setup();
    open({ detectionMode: 'local', labels: [label('l1', 'Núcleo'), label('l2', 'Mitosis')], localLabelId: 'gone' });
    render(<DetectionModePanel />);
    const select = screen.getByLabelText('Etiqueta para todas las células');
    expect(select).toHaveValue('l1');
    expect(project().localLabelId).toBe('gone');
    await user.selectOptions(select, 'l2');
    expect(project().localLabelId).toBe('l2');
  });

  it('local label without labels: disabled with "Sin etiquetas"', () => {
    open({ detectionMode: 'local' });
    render(<DetectionModePanel />);
    const select = screen.getByLabelText('Etiqueta para todas las células');
    expect(select).toBeDisabled();
    expect(screen.getByRole('option', { name: 'Sin etiquetas' })).toBeInTheDocument();
  });
});
