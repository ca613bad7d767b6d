import { cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it } from 'vitest';
import { appStore } from '../../project/appStore';
import type { AnalysisImage, Detection, Label, ReferenceMark } from '../../project/types';
import { referenceQueueKey, takeQueueJustStarted } from '../../review/referenceQueue';
import { computeAnalysisStats } from '../../project/metrics';
import { testAnalysis, testImage, testProject } from '../testHost';
import { AIAccuracyPanel } from './AiAccuracyPanel';

const initial = appStore.getState();

afterEach(() => {
  cleanup();
  appStore.setState(initial, true);
  sessionStorage.clear();
  takeQueueJustStarted();
});

const labels: Label[] = [
  { id: 'l_v', name: 'Viva', description: '', color: '#22c55e' },
  { id: 'l_m', name: 'Muerta', description: '', color: '#ef4444' },
];

const mark = (id: string, x: number, y: number, labelId: string): ReferenceMark => ({ id, shape: 'rect', x, y, w: 0.1, h: 0.1, labelId });

// Three hand-marked cells. The AI found the first exactly, the second with an
// IoU of 0.4 (centres not inside each other, so it matches at 0.3 but not at
// 0.5) under the wrong label, and invented one it later deleted; the user
// added the third by hand.
const detections: Detection[] = [
  { id: 'd_1', shape: 'rect', x: 0.1, y: 0.1, w: 0.1, h: 0.1, labelId: 'l_v', source: 'ai' },
  { id: 'd_2', shape: 'rect', x: 0.5, y: 0.5, w: 0.1, h: 0.25, labelId: 'l_v', source: 'ai' },
  { id: 'd_3', shape: 'rect', x: 0.7, y: 0.1, w: 0.1, h: 0.1, labelId: 'l_v', source: 'manual' },
  { id: 'd_4', shape: 'rect', x: 0.3, y: 0.3, w: 0.1, h: 0.1, labelId: 'l_m', source: 'ai', deleted: true },
];
const marks = [mark('ref_1', 0.1, 0.1, 'l_v'), mark('ref_2', 0.5, 0.5, 'l_m'), mark('ref_3', 0.7, 0.1, 'l_v')];

function mount(images: AnalysisImage[]) {
  const analysis = testAnalysis(images);
  appStore.setState({ project: { ...testProject([analysis]), labels } });
  render(<AIAccuracyPanel stats={computeAnalysisStats(analysis, labels)} />);
}

const storedQueue = () => JSON.parse(sessionStorage.getItem(referenceQueueKey) ?? 'null');
const cellsOf = (table: HTMLElement) => within(table).getAllByRole('row').map((r) => [...r.querySelectorAll('td,th')].map((c) => c.textContent));

describe('AIAccuracyPanel', () => {
  it('invites to count by hand, mentions started counts and picks among done images without a complete count', async () => {
    const user = userEvent.setup();
    mount([
      testImage('img_1', { detections, reference: { marks, complete: false } }),
      testImage('img_2'),
      testImage('img_3', { status: 'error' }),
      testImage('img_4', { status: 'pending' }),
    ]);
    expect(screen.getByText('Contra conteos manuales')).toBeInTheDocument();
    expect(screen.getByText('Validá la IA: contá a mano 3 a 5 imágenes')).toBeInTheDocument();
    expect(screen.getByText(/por etiqueta\. Tenés 1 imagen empezada sin marcar como completa\.$/)).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Elegir imágenes al azar' }));
    const queue = storedQueue();
    expect(queue.analysisId).toBe('a_1');
    expect([...queue.imageIds].sort()).toEqual(['img_1', 'img_2']);
    expect(takeQueueJustStarted()).toBe(true);
    expect(appStore.getState().view).toEqual({ kind: 'project', tab: 'analysis' });
    expect(appStore.getState().focus).toEqual({ analysisId: 'a_1', imageId: queue.imageIds[0] });
  });

  it('refuses to pick without candidates', () => {
    mount([testImage('img_1', { status: 'error' })]);
    const button = screen.getByRole('button', { name: 'Elegir imágenes al azar' });
    expect(button).toBeDisabled();
    expect(button).toHaveAttribute('title', 'No hay imágenes terminadas para validar');
  });

  it('shows every figure and recomputes them for the corrected result and another IoU', async () => {
    const user = userEvent.setup();
    mount([
      testImage('img_1', { name: 'campo1.tif', detections, reference: { marks, complete: true, by: 'ana@lab.ar', at: 1 } }),
      testImage('img_2', { reference: { marks: [], complete: false } }),
    ]);
    expect(screen.getByText('1 imagen contadas a mano · 1 sin completar')).toBeInTheDocument();
    expect(screen.getByText('De 3 células contadas a mano en 1 imagen, la IA encontró 2 (67 %), se le pasó 1 e inventó 1.')).toBeInTheDocument();
    const card = (name: string) => screen.getByText(name, { selector: '.stat-card-label span' }).closest('.stat-card')!;
    expect(card('Precisión')).toHaveTextContent('66,7 %');
    expect(card('Sensibilidad')).toHaveTextContent('66,7 %');
    expect(card('F1')).toHaveTextContent('66,7 %Etiqueta correcta en 50,0 % de las encontradas');
    expect(card('Error de conteo medio')).toHaveTextContent('0,0 %Sesgo 0,0 células por imagen');

    expect(cellsOf(screen.getByRole('table', { name: 'Precisión por etiqueta' }))).toEqual([
      ['Etiqueta', 'Manual', 'IA', 'Diferencia', 'Error', 'EAM / imagen', 'Etiqueta igual'],
      ['Viva', '2', '2', '0', '0,0 %', '0,0', '100,0 %'],
      ['Muerta', '1', '1', '0', '0,0 %', '0,0', '0,0 %'],
      ['Total', '3', '3', '0', '0,0 %', '', '50,0 %'],
    ]);
    expect(screen.getByText(/^Encontró 2 · se le pasó 1 · inventó 1\. .*\(IoU ≥ 0,3\)/)).toBeInTheDocument();

    // Muerta was only ever confused into Viva: a row but no column.
    expect(cellsOf(screen.getByRole('table', { name: 'Confusión de etiquetas' }))).toEqual([
      ['', 'Viva'],
      ['Viva', '1'],
      ['Muerta', '1'],
    ]);
    expect(screen.getByText(/sobre las 2 células encontradas$/)).toBeInTheDocument();

    const point = screen.getByRole('button', { name: 'campo1.tif' });
    await user.hover(point);
    expect(screen.getByText('campo1.tif: manual 3 · IA 3 · 1 se le pasó · 1 inventada')).toBeInTheDocument();

    await user.click(screen.getByRole('button', { name: 'Con correcciones' }));
    expect(screen.getByText('De 3 células contadas a mano en 1 imagen, la IA encontró 3 (100 %), se le pasaron 0 e inventó 0.')).toBeInTheDocument();
    expect(cellsOf(screen.getByRole('table', { name: 'Precisión por etiqueta' }))[2]).toEqual([
      'Muerta',
      '1',
      '0',
      '−1',
      '−100,0 %',
      '1,0',
      '0,0 %',
    ]);

    await user.click(screen.getByRole('button', { name: 'IA original' }));
    await user.selectOptions(screen.getByRole('combobox', { name: 'IoU mínimo' }), 'IoU ≥ 0,5');
    expect(screen.getByText('De 3 células contadas a mano en 1 imagen, la IA encontró 1 (33 %), se le pasaron 2 e inventó 2.')).toBeInTheDocument();
    expect(cellsOf(screen.getByRole('table', { name: 'Confusión de etiquetas' }))).toEqual([
      ['', 'Viva'],
      ['Viva', '1'],
    ]);

    await user.click(point);
    expect(appStore.getState().focus).toEqual({ analysisId: 'a_1', imageId: 'img_1' });
    appStore.getState().clearFocus();
    point.focus();
    await user.keyboard('{Enter}');
    expect(appStore.getState().focus).toEqual({ analysisId: 'a_1', imageId: 'img_1' });
  });

  it('adds three random images with "Contar más" and disables it once every done image is counted', async () => {
    const user = userEvent.setup();
    mount([testImage('img_1', { detections, reference: { marks, complete: true } }), testImage('img_2'), testImage('img_3')]);
    await user.click(screen.getByRole('button', { name: 'Contar más' }));
    expect([...storedQueue().imageIds].sort()).toEqual(['img_2', 'img_3']);

    cleanup();
    mount([testImage('img_1', { detections, reference: { marks, complete: true } })]);
    expect(screen.getByRole('button', { name: 'Contar más' })).toBeDisabled();
    expect(screen.queryByRole('table', { name: 'Confusión de etiquetas' })).not.toBeNull();
  });
});
