// Every dialog that holds a typed draft: closing it by the backdrop, Escape
// or the close button asks "Descartar cambios" when something was typed,
// and closes at once when nothing was.
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { ReactElement } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { appStore } from '../project/appStore';
import { newProject } from '../project/model';
import type { Analysis } from '../project/types';

vi.mock('../images/useStoredImageUrl', () => ({
  useStoredImageUrl: () => undefined,
  useStoredPicture: () => ({ preview: undefined, src: undefined, wantFull: () => undefined }),
}));

const { ProjectDialog } = await import('./components/ProjectDialog');
const { RenameAnalysisDialog } = await import('../detection/components/RenameAnalysisDialog');
const { MetaFieldDialog, AssignValueDialog, ExtractFromNamesDialog } = await import('../results/components/MetaDialogs');
const { ChangePasswordDialog } = await import('../account/components/ChangePasswordDialog');
const { VersionNameDialog } = await import('../prompt/components/VersionNameDialog');
const { CalibrationDialog } = await import('../images/components/CalibrationDialog');
const { QuickCounterDialog } = await import('../review/components/QuickCounterDialog');

const initial = appStore.getState();
const analysis = { id: 'a_1', name: 'Lote 1', createdAt: 0, status: 'done', images: [] } as unknown as Analysis;
const noop = () => {};

interface Row {
  title: string;
  open: (onClose: () => void) => ReactElement;
  /** The field typed into, by its accessible name. */
  field: string;
  text: string;
}

const rows: Row[] = [
  { title: 'Nuevo proyecto', open: (c) => <ProjectDialog onClose={c} />, field: 'Nombre', text: 'Cultivo HeLa' },
  { title: 'Renombrar análisis', open: (c) => <RenameAnalysisDialog analysis={analysis} onClose={c} />, field: 'Nombre', text: ' bis' },
  { title: 'Nuevo campo', open: (c) => <MetaFieldDialog isNew onSave={noop} onClose={c} />, field: 'Nombre', text: 'Dosis' },
  { title: 'Renombrar campo', open: (c) => <MetaFieldDialog isNew={false} initial="Dosis" onSave={noop} onClose={c} />, field: 'Nombre', text: ' µM' },
  {
    title: 'Asignar valor',
    open: (c) => <AssignValueDialog analysis={analysis} fields={['Dosis']} targets={[]} notify={noop} onClose={c} />,
    field: 'Valor',
    text: '10 µM',
  },
  {
    title: 'Extraer datos del nombre del archivo',
    open: (c) => <ExtractFromNamesDialog analysis={analysis} fields={['Dosis']} targets={[]} notify={noop} onClose={c} />,
    field: 'Patrón',
    text: '_{*}',
  },
  { title: 'Cambiar contraseña', open: (c) => <ChangePasswordDialog title="Cambiar contraseña" askCurrent onClose={c} />, field: 'Contraseña actual', text: 'secreta' },
  { title: 'Guardar versión del prompt', open: (c) => <VersionNameDialog initial="v3" onSave={noop} onClose={c} />, field: 'Nombre', text: 'v3 · sin bordes' },
  { title: 'Calibración', open: (c) => <CalibrationDialog onClose={c} />, field: 'µm por píxel del proyecto', text: '0,65' },
  { title: 'Contador rápido', open: (c) => <QuickCounterDialog labels={[]} initial={null} onStart={noop} onClose={c} />, field: 'Diámetro en píxeles', text: '12' },
];

const closeWays: [string, () => void][] = [
  ['a press on the backdrop', () => fireEvent.mouseDown(document.querySelector('.modal-backdrop')!)],
  ['Escape', () => fireEvent.keyDown(window, { key: 'Escape' })],
  ['the close button', () => fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Cerrar' }))],
];

beforeEach(() => {
  appStore.setState(initial, true);
  appStore.setState({ project: newProject({ name: 'P', description: '', provider: 'gemini', model: 'gemini-3.8-flash' }, 1) });
});
afterEach(cleanup);

describe.each(rows)('$title', ({ title, open, field, text }) => {
  it.each(closeWays)('without changes closes at once on %s', (_way, close) => {
    const onClose = vi.fn();
    render(open(onClose));
    expect(screen.getByRole('dialog', { name: title })).toBeInTheDocument();
    close();
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('dialog', { name: 'Descartar cambios' })).toBeNull();
  });

  it.each(closeWays)('with a typed draft asks on %s; going back keeps it, "Descartar" closes', async (_way, close) => {
    const onClose = vi.fn();
    render(open(onClose));
    const dialog = screen.getByRole('dialog', { name: title });
    const input = within(dialog).getByLabelText(field);
    await userEvent.type(input, text);
    const typed = (input as HTMLInputElement).value;
    close();
    expect(onClose).not.toHaveBeenCalled();
    const ask = screen.getByRole('dialog', { name: 'Descartar cambios' });
    expect(ask).toHaveTextContent(/Si cerrás ahora, se pierde/);
    await userEvent.click(within(ask).getByRole('button', { name: 'Cancelar' }));
    expect(screen.queryByRole('dialog', { name: 'Descartar cambios' })).toBeNull();
    expect(within(screen.getByRole('dialog', { name: title })).getByLabelText(field)).toHaveValue((input as HTMLInputElement).type === 'number' ? Number(typed) : typed);
    close();
    await userEvent.click(within(screen.getByRole('dialog', { name: 'Descartar cambios' })).getByRole('button', { name: 'Descartar' }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
