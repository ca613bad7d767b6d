import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { appStore } from '../project/appStore';
import { newProject } from '../project/model';
import { AppRoot, preloadScreens } from './AppRoot';

// The results tab fails as long as `failing` says so; the others are real.
const failing = vi.hoisted(() => ({ results: false, projects: false }));
vi.mock('../results/ResultsTab', () => ({
  ResultsTab: () => {
    if (failing.results) throw new TypeError('project.analyses.filter is not a function');
    return <div>Resultados en pantalla</div>;
  },
}));
vi.mock('./ProjectsScreen', async (original) => {
  const real = await original<typeof import('./ProjectsScreen')>();
  return {
    ProjectsScreen: () => {
      if (failing.projects) throw new Error('la lista se rompió');
      return <real.ProjectsScreen />;
    },
  };
});

const initial = appStore.getState();
const user = { email: 'ana@lab.example', name: 'Ana Pérez', method: 'password' as const };

// The screens after sign-in come in scripts of their own: here their code
// is in before the first render, as it is once the first screen has painted.
beforeAll(() => preloadScreens());

beforeEach(() => {
  failing.results = false;
  failing.projects = false;
  appStore.setState(initial, true);
  appStore.setState({ init: vi.fn(async () => {}), loadSummaries: vi.fn(async () => {}), saveNow: vi.fn(async () => {}) });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  for (const t of appStore.getState().toasts) appStore.getState().dismissToast(t.id);
});

function openProject() {
  const project = newProject({ name: 'HeLa 24 h', description: '', provider: 'gemini', model: 'gemini-3.8-flash' });
  appStore.setState({ ready: true, user, project, view: { kind: 'project', tab: 'results' } });
  return project;
}

describe('a view that fails to show', () => {
  it('leaves the workspace standing with a Spanish message, "Reintentar" and the way back; the project stays', () => {
    const project = openProject();
    failing.results = true;
    render(<AppRoot />);

    const alert = screen.getByRole('alert');
    expect(alert).toHaveTextContent('No se pudo mostrar la pestaña Resultados');
    expect(alert).toHaveTextContent('No se perdió nada');
    expect(alert).toHaveTextContent('TypeError: project.analyses.filter is not a function');
    // The frame around the tab is still there: sidebar, header, menu bar.
    expect(document.querySelector('.workspace .sidebar, .workspace nav')).not.toBeNull();
    expect(screen.getByRole('button', { name: 'Cuenta' })).toBeInTheDocument();

    // "Reintentar" shows the view again once it can be shown.
    fireEvent.click(screen.getByRole('button', { name: 'Reintentar' }));
    expect(screen.getByRole('alert')).toBeInTheDocument();
    failing.results = false;
    fireEvent.click(screen.getByRole('button', { name: 'Reintentar' }));
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText('Resultados en pantalla')).toBeInTheDocument();
    expect(appStore.getState().project).toBe(project);
  });

  it('goes back to the projects screen with the project kept in the store', () => {
    const project = openProject();
    failing.results = true;
    render(<AppRoot />);
    fireEvent.click(screen.getByRole('button', { name: 'Volver a proyectos' }));
    expect(appStore.getState().view).toEqual({ kind: 'projects' });
    expect(screen.getByRole('heading', { level: 1, name: 'Proyectos' })).toBeInTheDocument();
    expect(appStore.getState().project).toBe(project);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('starts afresh on another tab', () => {
    openProject();
    failing.results = true;
    render(<AppRoot />);
    expect(screen.getByRole('alert')).toBeInTheDocument();
    act(() => appStore.getState().go({ kind: 'project', tab: 'context' }));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('keeps the menu bar and notifications when a whole screen fails', () => {
    appStore.setState({ ready: true, user, view: { kind: 'projects' } });
    failing.projects = true;
    render(<AppRoot />);
    expect(screen.getByRole('alert')).toHaveTextContent('No se pudo mostrar la lista de proyectos');
    expect(screen.queryByRole('button', { name: 'Volver a proyectos' })).toBeNull();
    expect(document.querySelector('.menubar, [role="menubar"]')).not.toBeNull();
    act(() => appStore.getState().toast('Aviso', 'info'));
    expect(screen.getByText('Aviso')).toBeInTheDocument();
  });
});

describe('a promise that fails with nobody waiting', () => {
  it('becomes one error notification, not silence', () => {
    appStore.setState({ ready: true, user, view: { kind: 'projects' } });
    render(<AppRoot />);
    const reject = (reason: unknown) => {
      const event = new Event('unhandledrejection') as Event & { reason?: unknown };
      event.reason = reason;
      act(() => {
        window.dispatchEvent(event);
      });
    };
    reject(new RangeError('Invalid time value'));
    reject(new RangeError('Invalid time value'));
    reject('No se pudo leer el archivo');
    const toasts = appStore.getState().toasts;
    expect(toasts.map((t) => [t.kind, t.text])).toEqual([
      ['error', 'Ocurrió un error inesperado: RangeError: Invalid time value'],
      ['error', 'Ocurrió un error inesperado: No se pudo leer el archivo'],
    ]);
    expect(screen.getByText('Ocurrió un error inesperado: RangeError: Invalid time value')).toBeInTheDocument();
  });
});
