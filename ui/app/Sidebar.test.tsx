import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { appStore } from '../project/appStore';
import { newProject, summarizeProject } from '../project/model';
import { defaultSettings } from '../project/settings';
import type { Project } from '../project/types';
import { modKeyLabel } from '../shell/keyboard';
import { PageFrame, Sidebar } from './Sidebar';

function project(name: string, extra: Partial<Project> = {}): Project {
  return { ...newProject({ name, description: '', provider: 'gemini', model: 'gemini-3.8-flash' }), ...extra };
}

const open = project('  7 ácidos grasos', {
  prompt: { about: 'Células HeLa', rules: 'Vivas: redondas', versions: [] },
  documents: [{ id: 'doc_1', name: 'paper.pdf' }, { id: 'doc_2', name: 'otro.pdf' }],
});
const others = [project('Neuronas'), project('Sangre')];

beforeEach(() => {
  appStore.setState({
    user: { email: 'ana@lab.org', name: 'Ana Gómez', method: 'password' },
    settings: { ...defaultSettings(), projectsDir: 'navegador://Quorvel' },
    project: open,
    summaries: [summarizeProject(open), ...others.map(summarizeProject)],
    view: { kind: 'project', tab: 'prompt' },
    toasts: [],
    runner: { analysisId: null, active: false, pauseRequested: false, cancelRequested: false },
  });
});

afterEach(() => cleanup());

describe('Sidebar inside a project', () => {
  it('shows the steps with their state and goes to a step', async () => {
    const user = userEvent.setup();
    render(<Sidebar active={{ kind: 'project', tab: 'prompt' }} />);
    const nav = screen.getByRole('navigation', { name: 'Navegación principal' });
    expect(nav).toHaveTextContent('PASOS');
    const training = screen.getByRole('button', { name: 'Entrenamiento' });
    const prompt = screen.getByRole('button', { name: 'Prompt' });
    // step 2 is done and active; step 1 is the current one (accent ring)
    expect(prompt).toHaveAttribute('aria-current', 'page');
    expect(prompt).toHaveAttribute('title', `2. Prompt · listo (${modKeyLabel} 2)`);
    expect(prompt.querySelector('[data-state]')).toHaveAttribute('data-state', 'done');
    expect(training.querySelector('[data-state]')).toHaveAttribute('data-state', 'current');
    expect(screen.getByRole('button', { name: 'Análisis' }).querySelector('[data-state]')).toHaveAttribute('data-state', 'other');
    expect(screen.getByRole('button', { name: 'Documentos · 2' })).toBeInTheDocument();
    // no account menu inside a project
    expect(screen.queryByRole('button', { name: 'Ana Gómez' })).toBeNull();

    await user.click(screen.getByRole('button', { name: 'Resultados' }));
    expect(appStore.getState().view).toEqual({ kind: 'project', tab: 'results' });
    await user.click(screen.getByRole('button', { name: 'Configuración' }));
    expect(appStore.getState().view).toEqual({ kind: 'settings', from: 'project' });
  });

  it('collapses with the toggle and with mod+B, but not while typing', async () => {
    const user = userEvent.setup();
    render(
      <>
        <input aria-label="campo" />
        <Sidebar active={{ kind: 'project', tab: 'training' }} />
      </>,
    );
    await user.click(screen.getByRole('button', { name: 'Contraer' }));
    expect(appStore.getState().settings.sidebarCollapsed).toBe(true);
    expect(JSON.parse(localStorage.getItem('pelmo.settings') ?? '{}').sidebarCollapsed).toBe(true);
    // collapsed: the switcher shows the initials, items carry tooltips
    expect(screen.getByRole('button', { name: 'Cambiar de proyecto' })).toHaveTextContent('7Á');
    expect(screen.getByRole('button', { name: 'Configuración' })).toHaveAttribute('title', 'Configuración');
    expect(screen.getByRole('button', { name: 'Contraer' })).toHaveAttribute('title', `Expandir barra lateral (${modKeyLabel} B)`);

    await user.click(screen.getByLabelText('campo'));
    await user.keyboard('{Control>}b{/Control}');
    expect(appStore.getState().settings.sidebarCollapsed).toBe(true);
    await user.click(document.body);
    await user.keyboard('{Meta>}B{/Meta}');
    expect(appStore.getState().settings.sidebarCollapsed).toBe(false);
  });

  it('switches projects, and refuses while an analysis runs', async () => {
    const user = userEvent.setup();
    render(<Sidebar active={{ kind: 'project', tab: 'training' }} />);
    await user.click(screen.getByRole('button', { name: 'Cambiar de proyecto' }));
    expect(screen.getByRole('menu')).toHaveTextContent('Cambiar a');
    expect(screen.getAllByRole('menuitem').map((i) => i.textContent)).toEqual([
      'Neuronas',
      'Sangre',
      'Nuevo proyecto…',
      'Todos los proyectos',
    ]);
    await user.click(screen.getByRole('menuitem', { name: 'Todos los proyectos' }));
    expect(appStore.getState().view).toEqual({ kind: 'projects' });

    act(() => appStore.setState({ runner: { analysisId: 'a_1', active: true, pauseRequested: false, cancelRequested: false } }));
    await user.click(screen.getByRole('button', { name: 'Cambiar de proyecto' }));
    expect(screen.getByRole('menu')).toHaveTextContent('Hay un análisis en curso: pausalo para cambiar de proyecto.');
    expect(screen.getByRole('menuitem', { name: 'Neuronas' })).toBeDisabled();
    expect(screen.getByRole('menuitem', { name: 'Nuevo proyecto…' })).toBeDisabled();
    expect(screen.getByRole('menuitem', { name: 'Todos los proyectos' })).toBeEnabled();
  });

  it('opens the new-project dialog from the switcher', async () => {
    const user = userEvent.setup();
    render(<Sidebar active={{ kind: 'project', tab: 'training' }} />);
    await user.click(screen.getByRole('button', { name: 'Cambiar de proyecto' }));
    await user.click(screen.getByRole('menuitem', { name: 'Nuevo proyecto…' }));
    expect(screen.getByRole('dialog', { name: 'Nuevo proyecto' })).toBeInTheDocument();
  });
});

describe('PageFrame', () => {
  it('shows the account menu outside projects and signs out', async () => {
    appStore.setState({ project: null, summaries: [], view: { kind: 'projects' } });
    const user = userEvent.setup();
    render(
      <PageFrame active="projects">
        <p>contenido</p>
      </PageFrame>,
    );
    expect(screen.getByText('contenido')).toBeInTheDocument();
    expect(screen.queryByText('PASOS')).toBeNull();
    expect(screen.getByRole('button', { name: 'Cambiar de proyecto' })).toHaveTextContent('Elegí un proyecto');
    await user.click(screen.getByRole('button', { name: 'Cambiar de proyecto' }));
    expect(screen.getByRole('menu')).toHaveTextContent('No hay otros proyectos');
    await user.keyboard('{Escape}');

    await user.click(screen.getByRole('button', { name: 'Ana Gómez' }));
    expect(screen.getByRole('menu')).toHaveTextContent('ana@lab.org');
    await user.click(screen.getByRole('menuitem', { name: 'Cerrar sesión' }));
    await waitFor(() => expect(appStore.getState().user).toBeNull());
  });
});
