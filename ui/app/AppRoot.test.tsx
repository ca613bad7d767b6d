import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { appStore } from '../project/appStore';
import { newProject } from '../project/model';
import { AppRoot, preloadScreens } from './AppRoot';

const initial = appStore.getState();
const user = { email: 'ana@lab.example', name: 'Ana Pérez', method: 'password' as const };

// The screens after sign-in come in scripts of their own: here their code
// is in before the first render, as it is once the first screen has painted.
beforeAll(() => preloadScreens());

beforeEach(() => {
  appStore.setState(initial, true);
  appStore.setState({ init: vi.fn(async () => {}) });
});

afterEach(() => {
  cleanup();
  for (const t of appStore.getState().toasts) appStore.getState().dismissToast(t.id);
});

describe('AppRoot', () => {
  it('starts the store once and shows nothing until it is ready', () => {
    // Someone signed in: their screen waits for the store's start-up.
    appStore.setState({ ready: false });
    const { container } = render(<AppRoot />);
    expect(appStore.getState().init).toHaveBeenCalledTimes(1);
    expect(container).toBeEmptyDOMElement();
    expect(document.querySelector('.toast-stack')).toBeNull();
  });

  it('shows only the sign-in screen while nobody is signed in', () => {
    appStore.setState({ ready: true, view: { kind: 'settings' } });
    render(<AppRoot />);
    expect(document.querySelector('.workspace')).toBeNull();
    expect(screen.queryByRole('heading', { level: 1, name: 'Configuración' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Ingresar' })).toBeInTheDocument();
  });

  it.each([
    [{ kind: 'settings' } as const, false, 'settings'],
    [{ kind: 'project', tab: 'prompt' } as const, true, 'workspace'],
    [{ kind: 'project', tab: 'prompt' } as const, false, 'projects'],
    [{ kind: 'projects' } as const, false, 'projects'],
  ])('view %o with a project open: %s → %s', (view, open, expected) => {
    const project = open ? newProject({ name: 'HeLa', description: '', provider: 'gemini', model: 'gemini-3.8-flash' }) : null;
    appStore.setState({ ready: true, user, view, project, loadSummaries: vi.fn(async () => {}) });
    render(<AppRoot />);
    const workspace = document.querySelector('.workspace');
    const settings = screen.queryByRole('heading', { level: 1, name: 'Configuración' });
    const found = workspace ? 'workspace' : settings ? 'settings' : 'projects';
    expect(found).toBe(expected);
    if (expected === 'projects') expect(screen.getByRole('heading', { level: 1, name: 'Proyectos' })).toBeInTheDocument();
  });

  it('shows at most four notifications, the newest last', () => {
    appStore.setState({ ready: true, user });
    render(<AppRoot />);
    act(() => {
      for (let i = 1; i <= 5; i++) appStore.getState().toast(`Aviso ${i}`, i === 5 ? 'error' : 'info');
    });
    expect(screen.getAllByRole('status').filter((el) => el.classList.contains('toast')).map((el) => el.textContent)).toEqual([
      'Aviso 2',
      'Aviso 3',
      'Aviso 4',
      'Aviso 5',
    ]);
  });
});
