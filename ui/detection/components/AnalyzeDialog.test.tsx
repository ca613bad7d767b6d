import { cleanup, render, screen, within } from '@testing-library/react';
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
import type { Analysis, AnalysisImage, Project } from '../../project/types';
import { AnalyzeDialog } from './AnalyzeDialog';
import { RaiseCapDialog } from './RaiseCapDialog';

const initial = appStore.getState();
const pending = (id: string): AnalysisImage => ({ id, name: `${id}.png`, width: 1200, height: 900, status: 'pending', detections: [] });

function analysis(patch: Partial<Analysis> = {}): Analysis {
  return { id: 'a1', name: 'Lote', createdAt: 0, status: 'draft', images: [pending('i1'), pending('i2')], ...patch };
}

function open(patch: Partial<Project> = {}, a: Analysis = analysis()) {
  const project: Project = {
    ...newProject({ name: 'P', description: '', provider: 'gemini', model: 'gemini-3.8-flash' }),
    labels: [{ id: 'l1', name: 'Núcleo', description: '', color: '#4d8df5' }],
    prompt: { about: 'HeLa', rules: 'Contar', versions: [{ id: 'v1', name: 'Primera', createdAt: 0, about: '', rules: '' }], baseVersionId: 'v1' },
    trainingImages: [
      { id: 't', name: 't', width: 10, height: 10, addedAt: 0, marks: Array.from({ length: 6 }, (_, i) => ({ id: `m${i}`, shape: 'rect' as const, labelId: 'l1', x: 0, y: 0, w: 0.1, h: 0.1 })) },
    ],
    analyses: [a],
    ...patch,
  };
  appStore.setState({ project, online: true, keyStatus: { gemini: 'valid', openai: 'valid', anthropic: 'valid' } });
}
const stored = () => appStore.getState().project!.analyses[0];
const analyzeButton = () => screen.getByRole('button', { name: 'Analizar' });

beforeEach(() => {
  appStore.setState(initial, true);
  shell.desktop = true;
});
afterEach(cleanup);

function renderDialog(a: Analysis = stored()) {
  const onConfirm = vi.fn();
  const onClose = vi.fn();
  render(<AnalyzeDialog analysis={a} onConfirm={onConfirm} onClose={onClose} />);
  return { onConfirm, onClose, user: userEvent.setup() };
}

describe('AnalyzeDialog', () => {
  it('shows the estimate and the set-up, and starts with "Analizar" focused', () => {
    open();
    renderDialog();
    const dialog = screen.getByRole('dialog', { name: 'Analizar 2 imágenes' });
    expect(dialog).toHaveAttribute('aria-modal', 'true');
    expect(within(dialog).getByText('Imágenes').nextSibling).toHaveTextContent('2');
    expect(within(dialog).getByText('Pedidos a la IA').nextSibling).toHaveTextContent('≈ 2');
    expect(within(dialog).getByText('Costo estimado').nextSibling).toHaveTextContent(/^≈ US\$\s[\d,]+$/);
    expect(within(dialog).getByText('Versión «Primera»')).toBeInTheDocument();
    expect(within(dialog).getByText('6 ejemplos en 1 etiqueta')).toBeInTheDocument();
    expect(within(dialog).getByText('Google Gemini · Gemini 3.8 Flash')).toBeInTheDocument();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(analyzeButton()).toHaveFocus();
  });

  it('stores a cap typed with a decimal comma, then starts the run and closes', async () => {
    open();
    const { onConfirm, onClose, user } = renderDialog();
    await user.type(screen.getByLabelText('Tope de gasto (opcional)'), '0,50');
    await user.click(analyzeButton());
    expect(stored().costCapUsd).toBe(0.5);
    expect(onConfirm).toHaveBeenCalledTimes(1);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('an emptied field removes an earlier cap', async () => {
    open({}, analysis({ costCapUsd: 2 }));
    const { onConfirm, user } = renderDialog();
    const field = screen.getByLabelText('Tope de gasto (opcional)');
    expect(field).toHaveValue('2');
    await user.clear(field);
    await user.click(analyzeButton());
    expect(stored()).not.toHaveProperty('costCapUsd');
    expect(onConfirm).toHaveBeenCalled();
  });

  it.each(['0', '-1', 'abc'])('the cap %j marks the field invalid and disables "Analizar"', async (text) => {
    open();
    const { user } = renderDialog();
    const field = screen.getByLabelText('Tope de gasto (opcional)');
    await user.type(field, text);
    expect(field).toHaveAttribute('aria-invalid', 'true');
    expect(field).toHaveClass('invalid');
    expect(analyzeButton()).toBeDisabled();
  });

  it('a missing key and no connection block the run and offer the key set-up', async () => {
    open();
    appStore.setState({ online: false, keyStatus: { gemini: 'missing', openai: 'valid', anthropic: 'valid' } });
    const { onConfirm, user } = renderDialog();
    expect(screen.getAllByRole('alert').map((b) => b.textContent)).toEqual(['No hay conexión a internet.', 'Falta la API key de Google Gemini.']);
    expect(analyzeButton()).toBeDisabled();
    await user.click(analyzeButton());
    expect(onConfirm).not.toHaveBeenCalled();
    await user.click(screen.getByRole('button', { name: 'Configurar API key' }));
    expect(appStore.getState().view).toEqual({ kind: 'settings', from: 'project' });
  });

  it('local mode: zero cost, nothing blocks without key or connection, and the Cellpose warning clears once checked', () => {
    open({ detectionMode: 'local' });
    appStore.setState({ online: false, keyStatus: { gemini: 'missing', openai: 'valid', anthropic: 'valid' } });
    renderDialog();
    expect(screen.getByText('Costo estimado').nextSibling).toHaveTextContent(/^≈ US\$\s0,00$/);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Configurar API key' })).toBeNull();
    expect(screen.getByRole('status')).toHaveTextContent('Cellpose no está verificado en este equipo: probalo en Configuración → Modelo local.');
    expect(analyzeButton()).toBeEnabled();
    cleanup();
    appStore.setState({ settings: { ...appStore.getState().settings, localModel: { ...initial.settings.localModel, verified: '3.1.1' } } });
    renderDialog();
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('hybrid mode in a plain browser is blocked', () => {
    shell.desktop = false;
    open({ detectionMode: 'hybrid' });
    renderDialog();
    expect(screen.getByRole('alert')).toHaveTextContent('El modelo local (Cellpose) solo funciona en la app de escritorio.');
    expect(analyzeButton()).toBeDisabled();
  });

  it('without labels or pending images "Analizar" stays off', () => {
    open({ labels: [] });
    renderDialog();
    expect(screen.getByRole('alert')).toHaveTextContent('No hay etiquetas: creálas en Entrenamiento.');
    expect(analyzeButton()).toBeDisabled();
    cleanup();
    open({}, analysis({ images: [] }));
    renderDialog();
    expect(screen.getByRole('dialog', { name: 'Analizar 0 imágenes' })).toBeInTheDocument();
    expect(analyzeButton()).toBeDisabled();
  });

  it('an unknown price: "–", the link to the settings and the cap warning', async () => {
    open({ model: 'gemini-nuevo' });
    const { user } = renderDialog();
    expect(screen.getByText('Costo estimado').nextSibling).toHaveTextContent('–');
    expect(screen.getByText(/Precio desconocido para gemini-nuevo/)).toBeInTheDocument();
    expect(screen.getByText(/Requiere conocer el precio del modelo\./)).toBeInTheDocument();
    await user.type(screen.getByLabelText('Tope de gasto (opcional)'), '1');
    expect(screen.getByRole('status')).toHaveTextContent(/^No se conoce el precio de gemini-nuevo/);
    expect(analyzeButton()).toBeEnabled();
    await user.click(screen.getByRole('link', { name: 'cargalo en Configuración' }));
    expect(appStore.getState().view).toEqual({ kind: 'settings', from: 'project' });
  });
});

describe('RaiseCapDialog', () => {
  function renderRaise(a: Analysis, spent: number) {
    const run = vi.fn(async () => {});
    appStore.setState({ runAnalysis: run });
    const onClose = vi.fn();
    render(<RaiseCapDialog analysis={a} spent={spent} onClose={onClose} />);
    return { run, onClose, user: userEvent.setup() };
  }

  it('proposes twice the cap, refuses the spent amount, and saves with Enter and resumes', async () => {
    open({}, analysis({ status: 'paused', costCapUsd: 0.75 }));
    const { run, onClose, user } = renderRaise(stored(), 0.8);
    expect(screen.getByText(/^Llevás gastado US\$\s0,80 de un tope de US\$\s0,75\.$/)).toBeInTheDocument();
    const field = screen.getByLabelText('Nuevo tope');
    expect(field).toHaveValue('1.5');
    expect(field).toHaveFocus();
    await user.clear(field);
    await user.type(field, '0,8');
    expect(screen.getByText('Tiene que ser mayor a lo ya gastado.')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Guardar y reanudar' })).toBeDisabled();
    await user.type(field, '1{Enter}');
    expect(stored().costCapUsd).toBe(0.81);
    expect(onClose).toHaveBeenCalled();
    expect(run).toHaveBeenCalledWith('a1');
  });

  it('"Quitar el tope" always allows saving and removes the cap', async () => {
    open({}, analysis({ status: 'paused', costCapUsd: 3 }));
    const { run, user } = renderRaise(stored(), 3.333);
    const field = screen.getByLabelText('Nuevo tope');
    expect(field).toHaveValue('6');
    await user.clear(field);
    await user.type(field, 'abc');
    expect(screen.getByRole('button', { name: 'Guardar y reanudar' })).toBeDisabled();
    await user.click(screen.getByLabelText('Quitar el tope'));
    expect(field).toBeDisabled();
    await user.click(screen.getByRole('button', { name: 'Guardar y reanudar' }));
    expect(stored()).not.toHaveProperty('costCapUsd');
    expect(run).toHaveBeenCalledWith('a1');
  });

  it('without a cap proposes at least US$ 1', () => {
    open({}, analysis({ status: 'paused' }));
    renderRaise(stored(), 0);
    expect(screen.getByLabelText('Nuevo tope')).toHaveValue('1');
    expect(screen.getByText(/^Llevás gastado US\$\s0,00\.$/)).toBeInTheDocument();
  });
});
