import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setRecordsHost } from '../../detection/analysisRecords';
import { appStore } from '../../project/appStore';
import type { Notify } from '../dataTable';
import { testAnalysis, testImage, testProject } from '../testHost';
import { ImportMetadataDialog } from './ImportMetadataDialog';

const initial = appStore.getState();

function mount(notify: Notify, onClose = vi.fn()) {
  const analysis = testAnalysis([
    testImage('img_1', { name: 'Señal_1.tif', meta: { Condición: 'Control' } }),
    testImage('img_2', { name: 'IL6_1.tif' }),
    testImage('img_3', { name: 'IL6_1.5ng.tif' }),
  ]);
  appStore.setState({ project: testProject([analysis]) });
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
  render(<ImportMetadataDialog analysis={analysis} fields={['Condición', 'Réplica', 'Tiempo']} notify={notify} onClose={onClose} />);
  return onClose;
}

async function choose(bytes: Uint8Array, name = 'datos.csv') {
  const input = document.querySelector('input[type="file"]') as HTMLInputElement;
  const file = new File([bytes as BlobPart], name, { type: 'text/csv' });
  await act(async () => {
    fireEvent.change(input, { target: { files: [file] } });
    await new Promise((r) => setTimeout(r, 0));
  });
}

const latin1 = (text: string) => Uint8Array.from(text, (c) => c.charCodeAt(0));
const images = () => appStore.getState().project!.analyses[0].images;

afterEach(() => {
  cleanup();
  setRecordsHost(null);
  appStore.setState(initial, true);
  vi.useRealTimers();
});

describe('ImportMetadataDialog', () => {
  it('reads a Windows-1252 file, sums it up and imports the matching rows with new fields appended', async () => {
    const notify = vi.fn<Notify>();
    const onClose = mount(notify);
    await choose(latin1('Archivo;Condición;Dosis;Pocillo\r\nseñal_1.png;Tratado;10;A01\r\nIL6_1.5ng;Control;5\r\notra;x;1\r\n'));
    expect(screen.getByText('Archivo')).toBeInTheDocument();
    expect(screen.getByText('Campos: Condición · Dosis (nuevo)')).toBeInTheDocument();
    expect(screen.getByText('2 filas coinciden con imágenes del lote')).toBeInTheDocument();
    expect(screen.getByText('Sin imagen (1): otra')).toBeInTheDocument();
    vi.useFakeTimers();
    fireEvent.click(screen.getByRole('button', { name: 'Importar 2 filas' }));
    expect(onClose).toHaveBeenCalled();
    expect(appStore.getState().project!.metaFields).toEqual(['Condición', 'Réplica', 'Tiempo', 'Dosis']);
    expect(images()[0].meta).toEqual({ Condición: 'Control' }); // written on the next turn
    act(() => vi.runAllTimers());
    expect(images().map((i) => i.meta)).toEqual([{ Condición: 'Tratado', Dosis: '10' }, undefined, { Condición: 'Control', Dosis: '5' }]);
    expect(notify.mock.calls[0].slice(0, 2)).toEqual(['Se importaron datos de 2 imágenes · 1 fila sin imagen', 'ok']);
  });

  it('refuses a file with only titles and imports nothing', async () => {
    mount(vi.fn<Notify>());
    await choose(new TextEncoder().encode('\ufeffarchivo,Condición\n'));
    expect(screen.getByRole('alert')).toHaveTextContent('El archivo no tiene filas de datos (la primera fila son los títulos).');
    expect(screen.getByRole('button', { name: 'Importar' })).toBeDisabled();
  });

  it('says the data were already there', async () => {
    const notify = vi.fn<Notify>();
    mount(notify);
    await choose(new TextEncoder().encode('imagen\tCondición\nSeñal_1.tif\tControl\n'));
    vi.useFakeTimers();
    fireEvent.click(screen.getByRole('button', { name: 'Importar 1 fila' }));
    act(() => vi.runAllTimers());
    expect(notify).toHaveBeenCalledWith('Los datos ya estaban cargados', 'info');
  });
});
