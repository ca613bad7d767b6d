// "Mostrar archivo" inside the desktop shell: save first, write CONTEXTO.md,
// reveal the answered path.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const bridge = vi.hoisted(() => ({ invoke: vi.fn(), reveal: vi.fn(), order: [] as string[] }));
vi.mock('../shell/bridge', () => ({
  shellPresent: () => true,
  invoke: bridge.invoke,
  revealItemInDir: bridge.reveal,
  listen: vi.fn(async () => () => undefined),
  dialog: { open: vi.fn(), save: vi.fn() },
}));

import { appStore } from '../project/appStore';
import { ContextView } from './ContextView';
import { newProject } from '../project/model';

const initial = appStore.getState();

beforeEach(() => {
  bridge.order.length = 0;
  bridge.invoke.mockReset();
  bridge.reveal.mockReset();
  appStore.setState(initial, true);
  appStore.setState({
    ready: true,
    settings: { ...initial.settings, projectsDir: '/home/ana/Quorvel' },
    project: { ...newProject({ name: 'Riñón', description: '', provider: 'gemini', model: 'gemini-3.8-flash' }), id: 'p_1' },
    view: { kind: 'project', tab: 'context' },
    saveNow: vi.fn(async () => {
      bridge.order.push('save');
    }),
  });
});

afterEach(() => {
  cleanup();
  for (const t of appStore.getState().toasts) appStore.getState().dismissToast(t.id);
});

describe('Mostrar archivo', () => {
  it('saves, writes the document and reveals the written file', async () => {
    bridge.invoke.mockImplementation(async (name: string, args: { root: string; id: string; text: string }) => {
      bridge.order.push(name);
      expect(args.root).toBe('/home/ana/Quorvel');
      expect(args.id).toBe('p_1');
      expect(args.text).toMatch(/^# Riñón\n/);
      return '/home/ana/Quorvel/p_1/CONTEXTO.md';
    });
    bridge.reveal.mockImplementation(async () => {
      bridge.order.push('reveal');
    });
    render(<ContextView />);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Mostrar archivo' })));
    expect(bridge.order).toEqual(['save', 'write_context', 'reveal']);
    expect(bridge.reveal).toHaveBeenCalledWith('/home/ana/Quorvel/p_1/CONTEXTO.md');
    expect(appStore.getState().toasts).toEqual([]);
  });

  it('shows the failure as it arrives', async () => {
    bridge.invoke.mockRejectedValue('No se pudo escribir el archivo: permiso denegado');
    render(<ContextView />);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Mostrar archivo' })));
    expect(bridge.reveal).not.toHaveBeenCalled();
    expect(appStore.getState().toasts.map((t) => [t.kind, t.text])).toEqual([
      ['error', 'No se pudo mostrar el archivo: No se pudo escribir el archivo: permiso denegado'],
    ]);
  });
});
