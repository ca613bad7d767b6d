import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { appStore } from '../../project/appStore';

const saveFileAs = vi.hoisted(() => vi.fn());
vi.mock('../../shell/services', async (importOriginal) => ({ ...(await importOriginal<object>()), saveFileAs }));

const { ResultsExportButton } = await import('./ExportMenuButton');
const { exportMenuPosition } = await import('./ExportMenu');
const { fixtureProject, fixtureStats } = await import('../export/reportFixture');

const initial = appStore.getState();
// Building a report takes a while on a loaded machine.
const SLOW = { timeout: 20_000 };

beforeEach(() => {
  saveFileAs.mockReset();
  appStore.setState({ toasts: [] });
});
afterEach(() => {
  cleanup();
  appStore.setState(initial, true);
});

function mount() {
  const project = fixtureProject();
  render(
    <div>
      <ResultsExportButton project={project} statistics={fixtureStats(project)} />
      <p>fuera</p>
    </div>,
  );
}

const toasts = () => appStore.getState().toasts.map((t) => [t.kind, t.text]);

// The reports are built for real; their writers load on first use.
describe('ResultsExportButton', { timeout: 60_000 }, () => {
  it('opens the grouped menu and closes it on Escape or a press outside', async () => {
    const user = userEvent.setup();
    mount();
    await user.click(screen.getByRole('button', { name: /Exportar/ }));
    const menu = screen.getByRole('menu');
    expect(screen.getAllByRole('group').map((g) => g.getAttribute('aria-label'))).toEqual(['Datos', 'Anotaciones', 'Figuras', 'Informe']);
    expect(screen.getAllByRole('menuitem').map((i) => i.textContent)).toEqual([
      'CSVConteo por imagen',
      'ExcelResumen, detecciones, costo y auditoría',
      'GeoJSONPara QuPath',
      'ROIPara ImageJ / Fiji (ROI Manager)',
      'COCOPara entrenar modelos propios',
      'Imágenes con deteccionesPNG, una por imagen',
      'PDFResumen, tablas y trazabilidad',
    ]);
    expect(menu).toHaveStyle({ width: '290px' });
    // The first format takes the focus; the arrows move through them.
    expect(screen.getAllByRole('menuitem')[0]).toHaveFocus();
    await user.keyboard('{ArrowUp}');
    expect(screen.getAllByRole('menuitem')[6]).toHaveFocus();
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('menu')).toBeNull();
    await user.click(screen.getByRole('button', { name: /Exportar/ }));
    await user.click(screen.getByText('fuera'));
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('saves a CSV report through the save dialog and says so', async () => {
    const user = userEvent.setup();
    saveFileAs.mockResolvedValueOnce(true);
    mount();
    await user.click(screen.getByRole('button', { name: /Exportar/ }));
    await user.click(screen.getByRole('menuitem', { name: /CSV/ }));
    expect(screen.queryByRole('menu')).toBeNull();
    await waitFor(() => expect(toasts()).toEqual([['ok', 'Datos exportados']]), SLOW);
    const [name, bytes, extension, mime] = saveFileAs.mock.calls[0];
    expect([name, extension, mime]).toEqual(['Línea_ A_B - Día 1_.csv', 'csv', 'text/csv;charset=utf-8']);
    expect(new TextDecoder().decode(bytes as Uint8Array)).toContain("'=pozo A1.tif;A1;Control;1;4;1;1;6;0,5;48;51,1\r\n");
  });

  it('shows nothing for a cancelled dialog, and the failure for a failed write, busy meanwhile', async () => {
    const user = userEvent.setup();
    mount();
    saveFileAs.mockResolvedValueOnce(false);
    await user.click(screen.getByRole('button', { name: /Exportar/ }));
    await user.click(screen.getByRole('menuitem', { name: /CSV/ }));
    await waitFor(() => expect(screen.getByRole('button', { name: /Exportar/ })).toBeEnabled(), SLOW);
    expect(toasts()).toEqual([]);

    let fail: (err: Error) => void = () => {};
    saveFileAs.mockImplementationOnce(() => new Promise((_, reject) => (fail = reject)));
    await user.click(screen.getByRole('button', { name: /Exportar/ }));
    await user.click(screen.getByRole('menuitem', { name: /PDF/ }));
    await waitFor(() => expect(saveFileAs).toHaveBeenCalledTimes(2), SLOW);
    expect(screen.getByRole('button', { name: /Exportar/ })).toBeDisabled();
    await act(async () => fail(new Error('No such file or directory (os error 2)')));
    await waitFor(() => expect(toasts()).toEqual([['error', 'No se pudo exportar: No such file or directory (os error 2)']]), SLOW);
    expect(screen.getByRole('button', { name: /Exportar/ })).toBeEnabled();
    expect(saveFileAs.mock.calls[1][0]).toBe('Línea_ A_B - Día 1_.pdf');
  });
});

describe('exportMenuPosition', () => {
  it('sits 4 px under the trigger, right-aligned, never closer than 8 px to the left edge', () => {
    expect(exportMenuPosition({ right: 1000, bottom: 40 })).toEqual({ left: 710, top: 44 });
    expect(exportMenuPosition({ right: 200, bottom: 40 })).toEqual({ left: 8, top: 44 });
  });
});
