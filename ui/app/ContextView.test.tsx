import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { appStore } from '../project/appStore';
import { ContextView } from './ContextView';
import { newProject } from '../project/model';
import type { Project } from '../project/types';

const initial = appStore.getState();

function project(patch: Partial<Project> = {}): Project {
  return { ...newProject({ name: 'HeLa 24 h', description: '', provider: 'gemini', model: 'gemini-3.8-flash' }), ...patch };
}

beforeEach(() => {
  process.env.TZ = 'America/Argentina/Buenos_Aires';
  appStore.setState(initial, true);
  appStore.setState({
    ready: true,
    user: { email: 'ana@lab.example', name: 'Ana Pérez', method: 'password' },
    project: project({ context: { notes: 'Mitosis cuenta como **Viva**', journal: [] } }),
    view: { kind: 'project', tab: 'context' },
    saveNow: vi.fn(async () => {}),
  });
});

afterEach(() => {
  cleanup();
  for (const t of appStore.getState().toasts) appStore.getState().dismissToast(t.id);
});

const toasts = () => appStore.getState().toasts.map((t) => `${t.kind}: ${t.text}`);

describe('ContextView', () => {
  it('edits the team notes and shows them rendered in the document', async () => {
    render(<ContextView />);
    expect(screen.getByRole('heading', { level: 1, name: 'Contexto' })).toBeInTheDocument();
    const doc = screen.getByRole('article', { name: 'CONTEXTO.md' });
    expect(doc.querySelector('h1')!.textContent).toBe('HeLa 24 h');
    expect(doc.querySelector('strong')!.textContent).toBe('Viva');
    const notes = screen.getByLabelText('Notas del equipo');
    fireEvent.change(notes, { target: { value: 'El lote 3 tiene menos aumento' } });
    expect(appStore.getState().project!.context!.notes).toBe('El lote 3 tiene menos aumento');
    expect(appStore.getState().save.status).toBe('dirty');
    expect(doc.textContent).toContain('El lote 3 tiene menos aumento');
  });

  it('adds a hand note by the signed-in user with the button or Enter, never a blank one', async () => {
    const user = userEvent.setup();
    render(<ContextView />);
    const field = screen.getByPlaceholderText('Ej.: Cambiamos el lote de azul tripán');
    const button = screen.getByRole('button', { name: 'Anotar' });
    expect(button).toBeDisabled();
    await user.type(field, '   ');
    expect(button).toBeDisabled();
    await user.clear(field);
    await user.type(field, ' Cambiamos el lote de azul tripán {Enter}');
    expect(field).toHaveValue('');
    await user.type(field, 'Se rompió la lámpara');
    await user.click(button);
    const journal = appStore.getState().project!.context!.journal;
    expect(journal.map((e) => [e.text, e.by, e.note])).toEqual([
      ['Cambiamos el lote de azul tripán', 'Ana Pérez', true],
      ['Se rompió la lámpara', 'Ana Pérez', true],
    ]);
    const items = [...screen.getByRole('article').querySelectorAll('li')].map((li) => li.textContent);
    expect(items.slice(-2).map((t) => t!.replace(/^.* · Ana Pérez · /, ''))).toEqual([
      'Nota: Se rompió la lámpara',
      'Nota: Cambiamos el lote de azul tripán',
    ]);
  });

  it('copies the document text, or says it could not', async () => {
    const writeText = vi.fn(async (_text: string) => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    render(<ContextView />);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Copiar' })));
    expect(writeText.mock.calls[0][0]).toMatch(/^# HeLa 24 h\n[\s\S]*\n## Bitácora\n\n_Sin entradas todavía._\n$/);
    expect(toasts()).toEqual(['ok: Documento copiado']);
    writeText.mockRejectedValueOnce(new Error('denegado'));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Copiar' })));
    expect(toasts()).toEqual(['ok: Documento copiado', 'error: No se pudo copiar']);
  });

  it('offers "Mostrar archivo" only in the desktop shell', () => {
    render(<ContextView />);
    expect(screen.queryByRole('button', { name: 'Mostrar archivo' })).toBeNull();
  });
});
