import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { appStore } from '../project/appStore';
import { newProject, summarizeProject } from '../project/model';
import { defaultSettings } from '../project/settings';
import type { Project } from '../project/types';
import { AboutDialog } from './components/AboutDialog';
import { Modal } from '../shell/components/Modal';
import { MenuBar } from './MenuBar';

function project(name: string): Project {
  return newProject({ name, description: '', provider: 'gemini', model: 'gemini-3.8-flash' });
}

const open = project('Células HeLa');
const other = project('Neuronas');

beforeEach(() => {
  appStore.setState({
    user: { email: 'ana@lab.org', name: 'Ana Gómez', method: 'password' },
    settings: { ...defaultSettings(), projectsDir: 'navegador://Quorvel', theme: 'dark' },
    project: open,
    summaries: [summarizeProject(open), summarizeProject(other)],
    view: { kind: 'project', tab: 'prompt' },
    toasts: [],
  });
});

afterEach(() => {
  cleanup();
  document.body.innerHTML = '';
});

const key = (k: string, init: KeyboardEventInit = {}) => fireEvent.keyDown(window, { key: k, ...init });
const openMenu = () => screen.queryByRole('menu');
const highlighted = () => document.querySelector('.menubar-item.active')?.textContent ?? null;

describe('MenuBar keyboard', () => {
  it('F10 opens the first menu with no highlight; arrows walk enabled items and menus, wrapping', () => {
    render(<MenuBar />);
    key('F10');
    expect(openMenu()).toHaveAccessibleName('Quorvel');
    expect(highlighted()).toBeNull();
    key('ArrowDown');
    expect(highlighted()).toBe('Acerca de Quorvel');
    key('ArrowDown');
    expect(highlighted()).toMatch(/^Configuración…/);
    key('ArrowDown');
    expect(highlighted()).toBe('Cerrar sesión');
    key('ArrowDown');
    expect(highlighted()).toBe('Acerca de Quorvel');
    key('ArrowUp');
    expect(highlighted()).toBe('Cerrar sesión');
    key('ArrowLeft');
    expect(openMenu()).toHaveAccessibleName('Ayuda');
    expect(highlighted()).toBeNull();
    key('ArrowRight');
    expect(openMenu()).toHaveAccessibleName('Quorvel');
    key('ArrowRight');
    expect(openMenu()).toHaveAccessibleName('Archivo');
    key('F10');
    expect(openMenu()).toBeNull();
  });

  it('skips disabled items: with no image on screen, Editar has nothing to highlight and Ver starts at the sidebar', () => {
    render(<MenuBar />);
    key('F10');
    key('ArrowRight');
    key('ArrowRight');
    expect(openMenu()).toHaveAccessibleName('Editar');
    const edit = screen.getAllByRole('menuitem').filter((b) => b.closest('[role="menu"]'));
    expect(edit.every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
    key('ArrowDown');
    expect(highlighted()).toBeNull();
    key('ArrowRight');
    key('ArrowDown');
    expect(highlighted()).toMatch(/^Contraer barra lateral/);
    key('ArrowUp');
    expect(highlighted()).toBe('Según el sistema');
  });

  it('Enter chooses the highlighted item after closing the menu; the walking keys never reach the page', async () => {
    const pageKeys: string[] = [];
    const onPage = (e: KeyboardEvent) => pageKeys.push(e.key);
    window.addEventListener('keydown', onPage);
    render(<MenuBar />);
    key('F10');
    key('ArrowLeft');
    key('ArrowLeft');
    expect(openMenu()).toHaveAccessibleName('Análisis');
    key('ArrowDown');
    key('ArrowDown');
    expect(highlighted()).toBe('Nuevo análisis');
    const go = vi.spyOn(appStore.getState(), 'go');
    key('Enter');
    expect(openMenu()).toBeNull();
    expect(go).not.toHaveBeenCalled();
    await waitFor(() => expect(appStore.getState().view).toEqual({ kind: 'project', tab: 'analysis' }));
    window.removeEventListener('keydown', onPage);
    expect(pageKeys).toEqual(['F10']);
  });

  it('Space chooses too: a theme item changes the setting', async () => {
    render(<MenuBar />);
    key('F10');
    for (let i = 0; i < 3; i += 1) key('ArrowRight');
    expect(openMenu()).toHaveAccessibleName('Ver');
    key('ArrowUp');
    key('ArrowUp');
    expect(highlighted()).toBe('Claro');
    key(' ');
    await waitFor(() => expect(appStore.getState().settings.theme).toBe('light'));
  });

  it('Escape closes; Tab and modified keys close and go on to the page; other keys go on unchanged', () => {
    const pageKeys: string[] = [];
    const onPage = (e: KeyboardEvent) => pageKeys.push(`${e.ctrlKey ? 'ctrl+' : ''}${e.key}`);
    window.addEventListener('keydown', onPage);
    render(<MenuBar />);
    key('F10');
    key('a');
    expect(openMenu()).not.toBeNull();
    key('Escape');
    expect(openMenu()).toBeNull();
    key('F10');
    key('Tab');
    expect(openMenu()).toBeNull();
    key('F10');
    key('z', { ctrlKey: true });
    expect(openMenu()).toBeNull();
    window.removeEventListener('keydown', onPage);
    expect(pageKeys).toEqual(['F10', 'a', 'F10', 'Tab', 'F10', 'ctrl+z']);
  });
});

describe('MenuBar mouse', () => {
  it('a press on a title toggles its menu, hovering another title switches, a press outside or losing focus closes', () => {
    render(
      <>
        <MenuBar />
        <p>afuera</p>
      </>,
    );
    const title = (name: string) => screen.getAllByRole('menuitem').find((b) => b.textContent === name)!;
    fireEvent.mouseDown(title('Archivo'));
    expect(openMenu()).toHaveAccessibleName('Archivo');
    fireEvent.mouseEnter(title('Ver'));
    expect(openMenu()).toHaveAccessibleName('Ver');
    fireEvent.mouseDown(title('Ver'));
    expect(openMenu()).toBeNull();
    fireEvent.mouseEnter(title('Ir'));
    expect(openMenu()).toBeNull();
    fireEvent.mouseDown(title('Ir'));
    expect(screen.getByRole('menuitemcheckbox', { name: /Prompt/ })).toHaveAttribute('aria-checked', 'true');
    fireEvent.mouseDown(screen.getByText('afuera'));
    expect(openMenu()).toBeNull();
    fireEvent.mouseDown(title('Ir'));
    fireEvent.blur(window);
    expect(openMenu()).toBeNull();
  });

  it('hovering an enabled item highlights it, a disabled one clears the highlight, a click chooses', async () => {
    appStore.setState({ project: null, view: { kind: 'projects' } });
    render(<MenuBar />);
    fireEvent.mouseDown(screen.getAllByRole('menuitem').find((b) => b.textContent === 'Archivo')!);
    const item = (name: RegExp) => screen.getAllByRole('menuitem').find((b) => name.test(b.textContent ?? ''))!;
    fireEvent.mouseOver(item(/^Abrir proyecto/));
    expect(highlighted()).toBe('Abrir proyecto…');
    fireEvent.mouseOver(item(/^Guardar/));
    expect(highlighted()).toBeNull();
    const openProject = vi.fn(async () => {});
    appStore.setState({ openProject });
    fireEvent.click(item(/^Neuronas/));
    expect(openMenu()).toBeNull();
    await waitFor(() => expect(openProject).toHaveBeenCalledWith(other.id));
  });
});

describe('MenuBar global keys and dialogs', () => {
  it('mod+, goes to settings remembering the project, but not while a modal is open or without a user', () => {
    const { rerender } = render(<MenuBar />);
    rerender(
      <>
        <MenuBar />
        <Modal title="Algo" onClose={() => {}} />
      </>,
    );
    key(',', { ctrlKey: true });
    expect(appStore.getState().view).toEqual({ kind: 'project', tab: 'prompt' });
    rerender(<MenuBar />);
    key(',', { metaKey: true });
    expect(appStore.getState().view).toEqual({ kind: 'settings', from: 'project' });
    act(() => appStore.setState({ user: null, view: { kind: 'projects' } }));
    key(',', { ctrlKey: true });
    expect(appStore.getState().view).toEqual({ kind: 'projects' });
  });

  it.each([
    ['from a project', { kind: 'settings', from: 'project' }],
    ['from the projects list', { kind: 'settings' }],
  ] as const)('mod+, inside the settings opened %s keeps them as they are', (_what, view) => {
    appStore.setState({ view, back: { view: { kind: 'project', tab: 'prompt' }, focus: {} } });
    render(<MenuBar />);
    key(',', { ctrlKey: true });
    expect(appStore.getState().view).toEqual(view);
    expect(appStore.getState().back).toEqual({ view: { kind: 'project', tab: 'prompt' }, focus: {} });
  });

  it('mod+/ opens the shortcut list unless typing; Escape closes it', () => {
    render(
      <>
        <MenuBar />
        <input aria-label="campo" />
      </>,
    );
    fireEvent.keyDown(screen.getByLabelText('campo'), { key: '/', ctrlKey: true });
    expect(screen.queryByRole('dialog')).toBeNull();
    key('/', { ctrlKey: true });
    expect(screen.getByRole('dialog')).toHaveAccessibleName('Atajos de teclado');
    expect(screen.getByText('Abrir la barra de menús')).toBeInTheDocument();
    key('Escape');
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('F10 does nothing while a modal is open', () => {
    render(
      <>
        <MenuBar />
        <Modal title="Algo" onClose={() => {}} />
      </>,
    );
    key('F10');
    expect(openMenu()).toBeNull();
  });

  it('"Acerca de Quorvel" opens About', async () => {
    render(<MenuBar />);
    key('F10');
    key('ArrowDown');
    key('Enter');
    expect(await screen.findByRole('dialog')).toHaveAccessibleName('Acerca de Quorvel');
    expect(screen.getByText('Versión 0.3.0')).toBeInTheDocument();
  });

  it('About shows the application\'s version when the shell answers, and keeps the build\'s on a failure', async () => {
    render(<AboutDialog onClose={() => {}} askVersion={async () => '0.3.7'} />);
    expect(await screen.findByText('Versión 0.3.7')).toBeInTheDocument();
    cleanup();
    render(<AboutDialog onClose={() => {}} askVersion={() => Promise.reject(new Error('no'))} />);
    await act(async () => {});
    expect(screen.getByText('Versión 0.3.0')).toBeInTheDocument();
    expect(screen.getByText('Detección y conteo de células en fotos de microscopio con ayuda de IA.')).toBeInTheDocument();
  });
});
