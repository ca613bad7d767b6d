import { act, cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setRecordsHost } from '../../detection/analysisRecords';
import { appStore } from '../../project/appStore';
import type { Analysis, AnalysisImage, Detection } from '../../project/types';
import { testAnalysis, testImage, testProject } from '../testHost';

vi.mock('../../images/useStoredImageUrl', () => ({
  useStoredImageUrl: () => undefined,
  useStoredPicture: () => ({ preview: undefined, src: undefined, wantFull: () => undefined }),
}));

const { PlateMap } = await import('./PlateMap');
const { PlateGrid } = await import('./PlateGrid');
const { aggregateWells } = await import('../plate');

const initial = appStore.getState();

const det = (labelId: string): Detection => ({ id: 'd', shape: 'ellipse', x: 0, y: 0, w: 0.1, h: 0.1, labelId, source: 'ai' });

function Harness() {
  const analysis = appStore((s) => s.project!.analyses[0]);
  return <PlateMap analysis={analysis} onOpenImage={() => {}} />;
}

function mount(images: AnalysisImage[], extra: Partial<Analysis> = {}) {
  appStore.setState({ project: testProject([testAnalysis(images, extra)]) });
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
}

const analysis = () => appStore.getState().project!.analyses[0];

afterEach(() => {
  cleanup();
  setRecordsHost(null);
  appStore.setState(initial, true);
});

describe('PlateMap', () => {
  it('asks for the plate first', async () => {
    const user = userEvent.setup();
    mount([testImage('img_1', { name: 'A01.tif', well: 'A01' })]);
    expect(screen.getByText('¿De qué placa vienen las imágenes?')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Placa de 384' }));
    expect(analysis().plate).toEqual({ format: 384 });
    expect(screen.getByRole('grid', { name: 'Placa de 384 pocillos' })).toBeInTheDocument();
  });

  it('assigns typed wells, refuses bad ones, and lists misfits after a format switch', async () => {
    const user = userEvent.setup();
    mount(
      [
        testImage('img_1', { name: 'foto1.tif' }),
        testImage('img_2', { name: 'foto2.tif' }),
        testImage('img_3', { name: 'P24.tif', well: 'P24' }),
      ],
      { plate: { format: 384 } },
    );
    expect(screen.getByText(/2 imágenes · escribí el pocillo/)).toBeInTheDocument();
    const box = screen.getByRole('textbox', { name: 'Pocillo de foto1.tif' });
    await user.type(box, 'b25{Enter}');
    expect(box).toHaveAttribute('title', 'Pocillo inválido');
    expect(box).toHaveAttribute('aria-invalid', 'true');
    await user.clear(box);
    await user.type(box, 'b7{Enter}');
    expect(analysis().images[0].well).toBe('B07');
    expect(analysis().audit).toEqual([{ action: 'well', imageId: 'img_1', from: '—', to: 'B07', at: 1000, user: 'ana@lab.ar' }]);

    await user.click(within96());
    const misfit = screen.getByRole('textbox', { name: 'Pocillo de P24.tif' });
    expect(misfit).toHaveAttribute('title', 'P24 no existe en una placa de 96');
    expect(analysis().images[2].well).toBe('P24');
    const other = screen.getByRole('textbox', { name: 'Pocillo de foto2.tif' });
    await user.type(other, 'I01');
    await user.tab();
    expect(other).toHaveAttribute('title', 'I01 no existe en una placa de 96');
    expect(analysis().images[1].well).toBeUndefined();
  });

  it('selects a well, lists its images and removes one from the well', async () => {
    const user = userEvent.setup();
    mount([testImage('img_1', { name: 'a.tif', well: 'C03', detections: [det('l_1'), det('l_1')] })], { plate: { format: 96 } });
    await user.click(screen.getByRole('gridcell', { name: /^C03 · 1 imagen/ }));
    expect(screen.getByText(/2 células/)).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Quitar del pocillo' }));
    expect(analysis().images[0].well).toBeUndefined();
    expect(analysis().audit?.[0]).toMatchObject({ action: 'well', from: 'C03', to: '—' });
  });

  it('disables the controls of a locked analysis', () => {
    mount([testImage('img_1', { name: 'x.tif' })], { plate: { format: 96 }, locked: { at: 1, by: 'x' } });
    expect(screen.getByRole('textbox', { name: 'Pocillo de x.tif' })).toBeDisabled();
    for (const b of screen.getAllByRole('button', { name: /^(96|384)$/ })) expect(b).toBeDisabled();
  });
});

function within96() {
  return screen.getAllByRole('button', { name: '96' })[0];
}

describe('PlateGrid', () => {
  const images = [
    testImage('i1', { well: 'A01', detections: [det('l_1'), det('l_2'), det('l_2')] }),
    testImage('i2', { well: 'A02', detections: [det('l_1')] }),
  ];

  it('shows percentages as whole numbers on a 96-well plate and no numbers on a 384-well plate', () => {
    const labels = [{ id: 'l_1', name: 'Viva', description: '', color: '#22c55e' }];
    act(() => {
      render(<PlateGrid format={96} aggregates={aggregateWells(images)} metric={{ kind: 'pct', labelId: 'l_1' }} labels={labels} />);
    });
    expect(screen.getByRole('gridcell', { name: /^A01/ })).toHaveTextContent('33');
    expect(screen.getByRole('gridcell', { name: /^A02/ })).toHaveTextContent('100');
    expect(screen.getByRole('gridcell', { name: 'B01 · sin imágenes' })).toBeDisabled();
    cleanup();
    render(<PlateGrid format={384} aggregates={aggregateWells(images)} metric={{ kind: 'total' }} labels={labels} />);
    expect(screen.getByRole('gridcell', { name: /^A01/ })).toHaveTextContent('');
    expect(screen.getAllByRole('gridcell')).toHaveLength(384);
  });
});
