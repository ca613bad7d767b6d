import { act, cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { appStore } from '../project/appStore';
import { UpdateDialog, checkForUpdateNow, showUpdateResult } from './UpdateDialog';
import { LAST_CHECK_KEY, type UpdateInfo, type UpdaterPort } from '../shell/updates';

const initial = appStore.getState();

function fakeUpdater(over: Partial<UpdaterPort> = {}): UpdaterPort {
  return {
    available: true,
    check: vi.fn(async () => ({ version: '0.4.0', currentVersion: '0.3.0', body: '- Arreglos\n* Mejoras', date: null })),
    downloadAndInstall: vi.fn(async () => {}),
    ...over,
  };
}

function info(install: UpdateInfo['install']): UpdateInfo {
  return { version: '0.4.0', currentVersion: '0.3.0', notes: '- Arreglos\n• Mejoras', date: null, install };
}

beforeEach(() => {
  localStorage.clear();
  appStore.setState(initial, true);
  appStore.setState({ saveNow: vi.fn(async () => {}), save: { status: 'saved' } });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('UpdateDialog', () => {
  it('checks 8 s after mounting when no check ran in six hours, and shows only a found update', async () => {
    vi.useFakeTimers();
    const updater = fakeUpdater();
    render(<UpdateDialog updater={updater} />);
    await act(async () => vi.advanceTimersByTime(7900));
    expect(updater.check).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTime(200));
    expect(updater.check).toHaveBeenCalledTimes(1);
    const dialog = screen.getByRole('dialog', { name: 'Hay una versión nueva: 0.4.0' });
    expect(within(dialog).getAllByRole('listitem').map((li) => li.textContent)).toEqual(['Arreglos', 'Mejoras']);
    expect(localStorage.getItem(LAST_CHECK_KEY)).not.toBeNull();
  });

  it('skips the automatic check within six hours and when unmounted first', async () => {
    vi.useFakeTimers();
    localStorage.setItem(LAST_CHECK_KEY, String(Date.now() - 60_000));
    const recent = fakeUpdater();
    const { unmount } = render(<UpdateDialog updater={recent} />);
    await act(async () => vi.advanceTimersByTime(9000));
    expect(recent.check).not.toHaveBeenCalled();
    unmount();

    localStorage.clear();
    const early = fakeUpdater();
    const second = render(<UpdateDialog updater={early} />);
    second.unmount();
    await act(async () => vi.advanceTimersByTime(9000));
    expect(early.check).not.toHaveBeenCalled();
  });

  it('the manual check shows "none" and a failure with its message', async () => {
    render(<UpdateDialog updater={fakeUpdater()} />);
    await act(() => checkForUpdateNow(fakeUpdater({ check: async () => null })));
    expect(screen.getByRole('dialog', { name: 'Buscar actualizaciones' })).toHaveTextContent('Ya tenés la última versión.');
    await userEvent.click(screen.getByRole('button', { name: 'Listo' }));
    expect(screen.queryByRole('dialog')).toBeNull();

    await act(() => checkForUpdateNow(fakeUpdater({ check: async () => Promise.reject(new Error('connect: Connection refused')) })));
    const dialog = screen.getByRole('dialog', { name: 'Buscar actualizaciones' });
    expect(dialog).toHaveTextContent('No se pudo revisar si hay actualizaciones. Revisá la conexión');
    expect(dialog).toHaveTextContent('connect: Connection refused');
  });

  it('a build without an update server says only that, not to check the connection', async () => {
    render(<UpdateDialog updater={fakeUpdater()} />);
    await act(() => checkForUpdateNow(fakeUpdater({ check: async () => Promise.reject('Las actualizaciones no están configuradas en esta compilación') })));
    const dialog = screen.getByRole('dialog', { name: 'Buscar actualizaciones' });
    expect(within(dialog).getByText('Las actualizaciones no están configuradas en esta compilación')).toBeInTheDocument();
    expect(dialog).not.toHaveTextContent('Revisá la conexión');
    expect(dialog).not.toHaveTextContent('No se pudo revisar');
    await userEvent.click(within(dialog).getAllByRole('button', { name: 'Cerrar' }).at(-1)!);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('outside the desktop shell a manual check ends showing nothing', async () => {
    render(<UpdateDialog updater={fakeUpdater({ available: false })} />);
    await act(() => checkForUpdateNow(fakeUpdater({ available: false })));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('while an analysis runs: the warning, "Actualizar ahora" disabled, "Más tarde" still closes', async () => {
    appStore.setState({ runner: { ...appStore.getState().runner, active: true } });
    const install = vi.fn(async () => {});
    render(<UpdateDialog updater={fakeUpdater()} />);
    act(() => showUpdateResult({ kind: 'update', info: info(install) }));
    expect(screen.getByText('Hay un análisis en curso. Esperá a que termine (o pausalo) para actualizar.')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Actualizar ahora' })).toBeDisabled();
    await userEvent.click(screen.getByRole('button', { name: 'Más tarde' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(install).not.toHaveBeenCalled();
  });

  it('saves, downloads with a 40 % bar while the size is unknown, cannot be closed meanwhile, then offers the restart', async () => {
    let report: (p: number | null) => void = () => {};
    let finish: () => void = () => {};
    const install = vi.fn(
      (onProgress: (p: number | null) => void) =>
        new Promise<void>((resolve) => {
          report = onProgress;
          finish = resolve;
        }),
    );
    render(<UpdateDialog updater={fakeUpdater()} />);
    act(() => showUpdateResult({ kind: 'update', info: info(install) }));
    await userEvent.click(screen.getByRole('button', { name: 'Actualizar ahora' }));
    expect(appStore.getState().saveNow).toHaveBeenCalled();
    act(() => report(null));
    const bar = screen.getByRole('progressbar');
    expect((bar.firstElementChild as HTMLElement).style.width).toBe('40%');
    expect(screen.getByText('Descargando…')).toBeInTheDocument();
    await userEvent.keyboard('{Escape}');
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    act(() => report(0.5));
    expect(screen.getByText('Descargando… 50 %')).toBeInTheDocument();
    act(() => report(1));
    expect(screen.getByText('Instalando…')).toBeInTheDocument();
    await act(async () => finish());
    const ready = screen.getByRole('dialog', { name: 'Actualización lista' });
    expect(ready).toHaveTextContent('Se instaló la versión 0.4.0. Tu trabajo está guardado; reiniciá la app para usarla.');
    expect(within(ready).getByRole('button', { name: 'Reiniciar Quorvel' })).toHaveFocus();
  });

  it('a failed save stops the install and never says the work is saved', async () => {
    const install = vi.fn(async () => {});
    appStore.setState({
      saveNow: vi.fn(async () => appStore.setState({ save: { status: 'error', error: 'No hay espacio en el disco' } })),
      save: { status: 'dirty' },
    });
    render(<UpdateDialog updater={fakeUpdater()} />);
    act(() => showUpdateResult({ kind: 'update', info: info(install) }));
    await userEvent.click(screen.getByRole('button', { name: 'Actualizar ahora' }));
    expect(install).not.toHaveBeenCalled();
    expect(screen.getByRole('dialog')).toHaveTextContent('No se guardó el trabajo, así que la actualización no se instaló: No hay espacio en el disco');
    expect(screen.queryByText(/Tu trabajo está guardado/)).toBeNull();
  });

  it('an install failure shows its message', async () => {
    render(<UpdateDialog updater={fakeUpdater()} />);
    act(() => showUpdateResult({ kind: 'update', info: info(async () => Promise.reject('La actualización está firmada con otra clave')) }));
    await userEvent.click(screen.getByRole('button', { name: 'Actualizar ahora' }));
    expect(await screen.findByText('No se pudo instalar la actualización: La actualización está firmada con otra clave')).toBeInTheDocument();
  });
});
