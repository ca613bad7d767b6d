import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setRecordsHost } from '../../detection/analysisRecords';
import { appStore } from '../../project/appStore';
import type { Analysis, AnalysisImage } from '../../project/types';
import { testAnalysis, testImage, testProject } from '../testHost';

vi.mock('../../images/useStoredImageUrl', () => ({
  useStoredImageUrl: () => undefined,
  useStoredPicture: () => ({ preview: undefined, src: undefined, wantFull: () => undefined }),
}));

const { MetadataTable } = await import('./DataTable');

const initial = appStore.getState();
const opened: string[] = [];

function Harness() {
  const analysis = appStore((s) => s.project!.analyses[0]);
  return <MetadataTable analysis={analysis} onOpenImage={(id) => opened.push(id)} />;
}

function mount(images: AnalysisImage[], extra: Partial<Analysis> = {}) {
  appStore.setState({ project: testProject([testAnalysis(images, extra)]), toasts: [] });
  setRecordsHost({
    project: () => appStore.getState().project,
    updateProject: (fn) => appStore.setState((s) => ({ project: s.project ? fn(s.project) : s.project })),
    saveNow: async () => {},
    toast: () => {},
    userEmail: () => 'ana@lab.ar',
    projectsDir: () => '/r',
    runningAnalysisId: () => null,
    copyImage: async () => {},
    deleteImage: async () => {},
    now: () => 1000,
  });
  render(<Harness />);
  const grid = screen.getByRole('grid', { name: 'Datos por imagen' });
  act(() => grid.focus());
  return grid;
}

const images = () => [
  testImage('img_b', { name: 'b_2.tif', meta: { Condición: 'Tratado' } }),
  testImage('img_a', { name: 'a_10.tif', meta: { Condición: 'Control', Réplica: 'R1' } }),
  testImage('img_c', { name: 'a_2.tif', status: 'pending' }),
];

/** Row order is by name, numbers compared as numbers: a_2, a_10, b_2. */
const meta = () => appStore.getState().project!.analyses[0].images.reduce<Record<string, Record<string, string> | undefined>>((m, i) => ({ ...m, [i.name]: i.meta }), {});
const toastTexts = () => appStore.getState().toasts.map((t) => t.text);
const selectedNames = () =>
  screen
    .queryAllByRole('checkbox', { checked: true })
    .map((c) => c.getAttribute('aria-label'))
    .filter((l) => l !== 'Seleccionar todas');

beforeEach(() => {
  opened.length = 0;
});

afterEach(() => {
  cleanup();
  setRecordsHost(null);
  appStore.setState(initial, true);
});

describe('grid keyboard', () => {
  it('types into the cursor cell, commits with Enter and moves down', async () => {
    const user = userEvent.setup();
    mount(images());
    await user.keyboard('{ArrowRight}x');
    const editor = screen.getByRole('combobox');
    expect(editor).toHaveValue('x');
    await user.keyboard('yz{Enter}');
    expect(meta()['a_2.tif']).toEqual({ Réplica: 'xyz' });
    expect(screen.queryByRole('combobox')).toBeNull();
    // The cursor went down one row: Enter now edits a_10's Réplica.
    await user.keyboard('{Enter}');
    expect(screen.getByRole('combobox')).toHaveValue('R1');
    await user.keyboard('{Escape}');
    expect(meta()['a_10.tif']).toEqual({ Condición: 'Control', Réplica: 'R1' });
    expect(appStore.getState().project!.analyses[0].audit).toHaveLength(1);
  });

  it('commits with Tab and moves right; F2 edits with the current value; Escape writes nothing', async () => {
    const user = userEvent.setup();
    mount(images());
    await user.keyboard('{ArrowDown}{F2}');
    expect(screen.getByRole('combobox')).toHaveValue('Control');
    await user.keyboard('{Backspace>7/}Ctrl{Tab}');
    expect(meta()['a_10.tif']?.Condición).toBe('Ctrl');
    await user.keyboard('4');
    await user.keyboard('8 h{Escape}');
    expect(meta()['a_10.tif']).toEqual({ Condición: 'Ctrl', Réplica: 'R1' });
    await user.keyboard('{Tab}{Tab}{Tab}{ArrowRight}9{Enter}');
    expect(meta()['a_10.tif']?.Tiempo).toBe('9');
  });

  it('selects a range with Shift and the arrows, clears the field with an undo, and Escape drops the selection', async () => {
    const user = userEvent.setup();
    mount(images());
    await user.click(screen.getByText('a_10.tif'));
    await user.keyboard('{Shift>}{ArrowDown}{/Shift}');
    expect(selectedNames()).toEqual(['Seleccionar a_10.tif', 'Seleccionar b_2.tif']);
    expect(screen.getByText('2 seleccionadas de 3')).toBeInTheDocument();
    await user.keyboard('{Delete}');
    expect(meta()['a_10.tif']).toEqual({ Réplica: 'R1' });
    expect(meta()['b_2.tif']).toEqual({});
    expect(toastTexts()).toEqual(['Se borró «Condición» en 2 imágenes']);
    act(() => appStore.getState().toasts[0].action!.run());
    expect(meta()['b_2.tif']).toEqual({ Condición: 'Tratado' });
    await user.keyboard('{Escape}');
    expect(selectedNames()).toEqual([]);
    await user.keyboard('{Control>}a{/Control}');
    expect(selectedNames()).toHaveLength(3);
  });

  it('fills down from the first selected row, empty values included', async () => {
    const user = userEvent.setup();
    mount(images());
    await user.click(screen.getByText('a_10.tif'));
    await user.keyboard('{Shift>}{ArrowDown}{/Shift}{Control>}d{/Control}');
    expect(meta()['b_2.tif']?.Condición).toBe('Control');
    expect(toastTexts()).toEqual(['«Condición» = «Control» en 1 imagen']);
    await user.click(screen.getByText('a_2.tif'));
    await user.keyboard('{Shift>}{ArrowDown}{ArrowDown}{/Shift}{Control>}d{/Control}');
    expect(meta()['a_10.tif']).toEqual({ Réplica: 'R1' });
    expect(meta()['b_2.tif']).toEqual({});
    expect(toastTexts().at(-1)).toBe('«Condición» = «vacío» en 2 imágenes');
  });

  it('copies the cell above when one row is selected and moves down', async () => {
    const user = userEvent.setup();
    mount(images());
    await user.keyboard('{ArrowDown}{ArrowDown}{Control>}d{/Control}');
    expect(meta()['b_2.tif']?.Condición).toBe('Control');
    await user.keyboard('{ArrowUp}{ArrowRight}{Control>}d{/Control}');
    // a_2, above a_10, has no Réplica: the copy clears it.
    expect(meta()['a_10.tif']).toEqual({ Condición: 'Control' });
  });

  it('pastes one decimal-comma value into every selected row and a block from the cursor', async () => {
    const user = userEvent.setup();
    const grid = mount(images());
    await user.keyboard('{Control>}a{/Control}{ArrowRight}{ArrowRight}');
    fireEvent.paste(grid, { clipboardData: { getData: () => '0,5\r\n' } });
    expect(Object.values(meta()).map((m) => m?.Tiempo)).toEqual(['0,5', '0,5', '0,5']);
    expect(toastTexts()).toEqual(['Se pegaron datos en 3 imágenes']);
    await user.keyboard('{Escape}{ArrowDown}{ArrowDown}{ArrowLeft}');
    fireEvent.paste(grid, { clipboardData: { getData: () => 'R7\t1,5\tfuera\nsin fila\t2' } });
    expect(meta()['b_2.tif']).toEqual({ Condición: 'Tratado', Réplica: 'R7', Tiempo: '1,5' });
    expect(toastTexts().at(-1)).toBe('Se pegaron datos en 1 imagen');
    fireEvent.paste(grid, { clipboardData: { getData: () => 'R7\t1,5' } });
    expect(toastTexts().at(-1)).toBe('No hubo cambios');
  });
});

describe('click selection', () => {
  it('selects one row, a range with Shift, toggles with Control, and opens a done image on double click', async () => {
    const user = userEvent.setup();
    mount(images());
    await user.click(screen.getByText('a_2.tif'));
    expect(selectedNames()).toEqual(['Seleccionar a_2.tif']);
    await user.keyboard('{Shift>}');
    await user.click(screen.getByText('b_2.tif'));
    await user.keyboard('{/Shift}');
    expect(selectedNames()).toHaveLength(3);
    await user.keyboard('{Control>}');
    await user.click(screen.getByText('a_10.tif'));
    await user.keyboard('{/Control}');
    expect(selectedNames()).toEqual(['Seleccionar a_2.tif', 'Seleccionar b_2.tif']);
    await user.click(screen.getByText('b_2.tif'));
    expect(selectedNames()).toEqual(['Seleccionar b_2.tif']);
    await user.dblClick(screen.getByText('a_2.tif'));
    expect(opened).toEqual([]);
    await user.dblClick(screen.getByText('a_10.tif'));
    expect(opened).toEqual(['img_a']);
  });

  it('a double click on a field cell edits it', async () => {
    const user = userEvent.setup();
    mount(images());
    await user.dblClick(screen.getByText('Tratado'));
    expect(screen.getByRole('combobox')).toHaveValue('Tratado');
  });
});

describe('rows of images whose detection left something out', () => {
  it('say «Con avisos» in the state column, with the texts for screen readers and on hover', async () => {
    const user = userEvent.setup();
    const unknown = 'La IA devolvió 9 detecciones con etiquetas desconocidas («Célula»); no se contaron.';
    mount([...images(), testImage('img_d', { name: 'c_1.tif', issues: [unknown] })]);
    const state = (name: string) => screen.getByRole('checkbox', { name: `Seleccionar ${name}` }).closest('tr')!.querySelector('.meta-state')!;
    expect(state('b_2.tif')).toHaveTextContent('Listo');
    const mark = within(state('c_1.tif') as HTMLElement).getByRole('button', { name: 'Con avisos' });
    expect(mark).toHaveAccessibleDescription(unknown);
    await user.hover(mark);
    expect(screen.getByRole('tooltip')).toHaveTextContent(unknown);
  });
});

describe('locked analysis', () => {
  it('shows the banner and takes no edits, pastes or deletes', async () => {
    const user = userEvent.setup();
    const grid = mount(images(), { locked: { at: 1, by: 'x' } });
    expect(screen.getByText('Análisis bloqueado: los datos se pueden ver y copiar, pero no editar.')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: /Asignar valor/ })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Opciones de Condición' })).toBeNull();
    await user.keyboard('{ArrowDown}x{Enter}{Delete}{Control>}d{/Control}');
    fireEvent.paste(grid, { clipboardData: { getData: () => 'y' } });
    expect(screen.queryByRole('combobox')).toBeNull();
    expect(meta()['a_10.tif']).toEqual({ Condición: 'Control', Réplica: 'R1' });
    await user.keyboard('{Control>}a{/Control}');
    expect(selectedNames()).toHaveLength(3);
  });
});

describe('field management', () => {
  it('adds a field after the shown ones, refuses a name it has in any case, renames and deletes through the menu', async () => {
    const user = userEvent.setup();
    mount(images());
    const headers = () => screen.getAllByRole('columnheader').map((h) => h.textContent);
    await user.click(screen.getByRole('button', { name: 'Campo' }));
    await user.type(screen.getByRole('textbox', { name: 'Nombre' }), 'condición{Enter}');
    expect(toastTexts()).toEqual(['Ya existe un campo «condición»']);
    await user.click(screen.getByRole('button', { name: 'Campo' }));
    await user.type(screen.getByRole('textbox', { name: 'Nombre' }), ' Dosis ');
    await user.click(screen.getByRole('button', { name: 'Agregar' }));
    expect(appStore.getState().project!.metaFields).toEqual(['Condición', 'Réplica', 'Tiempo', 'Dosis']);
    expect(headers()).toEqual(['', 'Imagen', 'Pocillo', 'Condición', 'Réplica', 'Tiempo', 'Dosis', 'Estado', 'Células']);

    await user.click(screen.getByRole('button', { name: 'Opciones de Condición' }));
    await user.click(screen.getByText('Renombrar'));
    const name = screen.getByRole('textbox', { name: 'Nombre' });
    await user.clear(name);
    await user.type(name, 'Tratamiento{Enter}');
    expect(meta()['a_10.tif']).toEqual({ Tratamiento: 'Control', Réplica: 'R1' });

    await user.click(screen.getByRole('button', { name: 'Opciones de Tratamiento' }));
    await user.click(screen.getByText('Eliminar campo'));
    expect(screen.getByRole('dialog', { name: 'Eliminar el campo «Tratamiento»' })).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Eliminar' }));
    expect(appStore.getState().project!.metaFields).toEqual(['Réplica', 'Tiempo', 'Dosis']);
    expect(meta()['a_10.tif']).toEqual({ Réplica: 'R1' });
  });
});

describe('toolbar dialogs', () => {
  it('assigns a value to the selected rows, and extracts values from every name when none is selected', async () => {
    const user = userEvent.setup();
    mount(images());
    await user.click(screen.getByText('a_2.tif'));
    await user.keyboard('{Shift>}{ArrowDown}{/Shift}');
    await user.click(screen.getByRole('button', { name: /Asignar valor/ }));
    await user.selectOptions(screen.getByRole('combobox', { name: 'Campo' }), 'Tiempo');
    expect(screen.getByRole('button', { name: 'Asignar a 2 imágenes' })).toBeInTheDocument();
    await user.type(screen.getByRole('combobox', { name: 'Valor' }), ' 24 h {Enter}');
    expect(toastTexts()).toEqual(['«Tiempo» = «24 h» en 2 imágenes']);
    expect([meta()['a_2.tif']?.Tiempo, meta()['a_10.tif']?.Tiempo, meta()['b_2.tif']?.Tiempo]).toEqual(['24 h', '24 h', undefined]);

    await user.click(screen.getByRole('checkbox', { name: 'Seleccionar todas' }));
    await user.click(screen.getByRole('checkbox', { name: 'Seleccionar todas' }));
    await user.click(screen.getByRole('button', { name: /Extraer del nombre/ }));
    expect(screen.getByRole('textbox', { name: 'Patrón' })).toHaveValue('{Condición}_{Réplica}_{*}');
    await user.click(screen.getByRole('button', { name: 'Aplicar a 3 imágenes' }));
    // Loaded values stay: only empty cells are filled.
    expect(meta()['a_2.tif']).toEqual({ Tiempo: '24 h', Condición: 'a', Réplica: '2' });
    expect(meta()['a_10.tif']).toEqual({ Condición: 'Control', Réplica: 'R1', Tiempo: '24 h' });
    expect(meta()['b_2.tif']).toEqual({ Condición: 'Tratado', Réplica: '2' });
    expect(toastTexts().at(-1)).toBe('Se completaron datos en 2 imágenes');
  });
});

describe('column heads', () => {
  const headTexts = () => screen.getAllByRole('columnheader').map((th) => th.textContent?.replace(/\s+/g, ' ').trim());
  it.each([
    [undefined, ['Condición', 'Réplica', 'Tiempo']], // the default fields: "Réplica" is not tagged again
    [['Condición', 'Rep'], ['Condición', 'Repréplica']],
  ])('fields %j show their heads as %j', (metaFields, heads) => {
    appStore.setState({ project: testProject([testAnalysis(images())], metaFields ? { metaFields } : {}), toasts: [] });
    render(<Harness />);
    expect(headTexts().slice(3, -2)).toEqual(heads);
    const replicate = screen.getByText(metaFields ? 'Rep' : 'Réplica', { selector: '.meta-head > span' });
    expect(replicate.closest('th')!.querySelector('[title^="Se usa como réplica"]')).not.toBeNull();
  });
});
