import { cleanup, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { appStore } from '../../project/appStore';
import { newProject } from '../../project/model';
import type { Project } from '../../project/types';
import type { AnnotationExportOptions } from '../export/annotations';

const exportAnnotations = vi.hoisted(() => vi.fn());
vi.mock('../export/annotations', async (importOriginal) => ({ ...(await importOriginal<object>()), exportAnnotations }));

const { ExportExamplesButton, NO_MARKS_TITLE } = await import('./AnnotationExportExamples');

function project(withMarks: boolean): Project {
  return {
    ...newProject({ name: 'Sangre', description: '', provider: 'gemini', model: 'm' }, 1),
    id: 'p_1',
    labels: [{ id: 'l_a', name: 'Linfocito', description: '', color: '#ef4444' }],
    trainingImages: [
      { id: 'img_0', name: 'vacía.png', width: 10, height: 10, addedAt: 1, marks: [] },
      {
        id: 'img_1',
        name: 'frotis.png',
        width: 200,
        height: 100,
        addedAt: 1,
        marks: withMarks ? [{ id: 'm_1', shape: 'ellipse', x: 0.1, y: 0.1, w: 0.2, h: 0.2, labelId: 'l_a', note: 'borde' }] : [],
      },
    ],
  };
}

const toasts = () => appStore.getState().toasts.map((t) => `${t.kind}: ${t.text}`);

beforeEach(() => {
  exportAnnotations.mockReset();
  appStore.setState({ toasts: [], project: null });
});
afterEach(cleanup);

describe('ExportExamplesButton', () => {
  it('is disabled with a hint while no training image has marks', () => {
    render(<ExportExamplesButton project={project(false)} />);
    const button = screen.getByRole('button', { name: 'Exportar ejemplos' });
    expect(button).toBeDisabled();
    expect(button).toHaveAttribute('title', NO_MARKS_TITLE);
  });

  it('offers the example formats and exports the marked images as annotations', async () => {
    const user = userEvent.setup();
    exportAnnotations.mockResolvedValue(true);
    render(<ExportExamplesButton project={project(true)} />);
    await user.click(screen.getByRole('button', { name: 'Exportar ejemplos' }));
    expect(screen.getAllByRole('menuitem').map((item) => item.textContent)).toEqual([
      'COCOPara entrenar modelos propios',
      'GeoJSONPara QuPath',
      'ROIPara ImageJ / Fiji (ROI Manager)',
      'Imágenes con deteccionesPNG, una por imagen',
    ]);
    await user.click(screen.getByRole('menuitem', { name: /ROI/ }));
    await waitFor(() => expect(toasts()).toEqual(['ok: Ejemplos exportados']));
    expect(screen.queryByRole('menu')).toBeNull();
    const [kind, options] = exportAnnotations.mock.calls[0] as [string, AnnotationExportOptions];
    expect(kind).toBe('roi');
    expect(options).toMatchObject({ baseName: 'Sangre - ejemplos', objectType: 'annotation', project: { id: 'p_1', name: 'Sangre' } });
    expect(options.images.map((i) => i.id)).toEqual(['img_1']);
    expect(options.images[0].shapes).toEqual([{ shape: 'ellipse', x: 0.1, y: 0.1, w: 0.2, h: 0.2, labelId: 'l_a', source: 'training' }]);
    expect(options.labels.map((l) => l.name)).toEqual(['Linfocito']);
  });

  it('shows nothing for a cancelled dialog, the failure for a failed export, and is busy meanwhile', async () => {
    const user = userEvent.setup();
    let finish: (saved: boolean) => void = () => undefined;
    exportAnnotations.mockImplementationOnce(() => new Promise((resolve) => (finish = resolve)));
    render(<ExportExamplesButton project={project(true)} />);
    const button = screen.getByRole('button', { name: 'Exportar ejemplos' });
    await user.click(button);
    await user.click(screen.getByRole('menuitem', { name: /COCO/ }));
    await waitFor(() => expect(button).toBeDisabled());
    finish(false);
    await waitFor(() => expect(button).toBeEnabled());
    expect(toasts()).toEqual([]);

    exportAnnotations.mockRejectedValueOnce(new Error('No se pudo generar la imagen'));
    await user.click(button);
    await user.click(screen.getByRole('menuitem', { name: /Imágenes con detecciones/ }));
    await waitFor(() => expect(toasts()).toEqual(['error: No se pudo exportar: No se pudo generar la imagen']));
  });
});
