import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { appStore } from '../../project/appStore';
import { newProject } from '../../project/model';
import type { DisplaySettings, Project } from '../../project/types';
import { defaultDisplaySettings } from '../display';
import { DisplayAdjustmentsButton } from './DisplayAdjustmentsButton';
import { placeDisplayPopover } from './DisplayAdjustmentsPopover';
import { histogramPaths } from './DisplayHistogram';

const sample = vi.hoisted(() => ({ pixels: [] as number[][], fail: false }));

vi.mock('../sampleImageData', () => ({
  sampleImageData: async () => {
    if (sample.fail) throw new Error('no se pudo');
    return { data: new Uint8ClampedArray(sample.pixels.flatMap(([r, g, b]) => [r, g, b, 255])), width: sample.pixels.length, height: 1 };
  },
}));

const initial = appStore.getState();

function project(display?: DisplaySettings): Project {
  return { ...newProject({ name: 'HeLa', description: '', provider: 'gemini', model: 'gemini-3.8-flash' }), display };
}

const display = () => appStore.getState().project?.display;

/** 1000 grey pixels: 3 at 0, the rest over 40..200. */
function greyRamp(): number[][] {
  const px: number[][] = [];
  for (let i = 0; i < 3; i++) px.push([0, 0, 0]);
  for (let i = 0; i < 997; i++) {
    const v = 40 + Math.round((i / 996) * 160);
    px.push([v, v, v]);
  }
  return px;
}

beforeEach(() => {
  appStore.setState(initial, true);
  appStore.setState({ project: project(), updateProject: initial.updateProject });
  sample.pixels = [
    [200, 10, 10],
    [10, 180, 30],
  ];
  sample.fail = false;
});

afterEach(() => cleanup());

async function openPopover(props: { imageUrl?: string; channelNames?: string[] } = { imageUrl: 'blob:img' }) {
  render(<DisplayAdjustmentsButton {...props} />);
  fireEvent.click(screen.getByTitle('Brillo, contraste y canales (B)'));
  const dialog = await screen.findByRole('dialog', { name: 'Ajustes de imagen' });
  if (props.imageUrl && !sample.fail) await waitFor(() => expect(screen.getByRole('img', { name: 'Histograma' })).toBeInTheDocument());
  return dialog;
}

describe('opening and closing', () => {
  it('key B toggles, but not while typing or with a modifier', () => {
    render(
      <>
        <input aria-label="nota" />
        <DisplayAdjustmentsButton />
      </>,
    );
    const dialog = () => screen.queryByRole('dialog', { name: 'Ajustes de imagen' });
    fireEvent.keyDown(screen.getByLabelText('nota'), { key: 'b' });
    expect(dialog()).toBeNull();
    fireEvent.keyDown(window, { key: 'b', ctrlKey: true });
    fireEvent.keyDown(window, { key: 'B', altKey: true });
    expect(dialog()).toBeNull();
    fireEvent.keyDown(document.body, { key: 'B' });
    expect(dialog()).not.toBeNull();
    fireEvent.keyDown(document.body, { key: 'b' });
    expect(dialog()).toBeNull();
  });

  it('Escape closes it and goes no further; an outside press closes it, an inside one does not', async () => {
    const elsewhere = vi.fn();
    window.addEventListener('keydown', elsewhere);
    try {
      await openPopover({});
      fireEvent.keyDown(document.body, { key: 'Escape' });
      expect(screen.queryByRole('dialog')).toBeNull();
      expect(elsewhere).not.toHaveBeenCalled();
    } finally {
      window.removeEventListener('keydown', elsewhere);
    }
    fireEvent.click(screen.getByTitle('Brillo, contraste y canales (B)'));
    fireEvent.mouseDown(screen.getByText('Ajustes de imagen'));
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('sits under the button and inside the window', () => {
    expect(placeDisplayPopover({ left: 100, bottom: 40 }, 400, { width: 1280, height: 800 })).toEqual({ left: 100, top: 46 });
    // Too low and too far right: pulled back 8 px from the edges.
    expect(placeDisplayPopover({ left: 1200, bottom: 600 }, 400, { width: 1280, height: 800 })).toEqual({ left: 960, top: 392 });
    // A window smaller than the popover keeps it at 8, 8.
    expect(placeDisplayPopover({ left: 2, bottom: 300 }, 400, { width: 200, height: 300 })).toEqual({ left: 8, top: 8 });
  });

  it('marks the button while the project has adjustments', () => {
    appStore.setState({ project: project({ ...defaultDisplaySettings(), invert: true }) });
    render(<DisplayAdjustmentsButton />);
    expect(screen.getByTitle('Brillo, contraste y canales (B)')).toHaveClass('disp-button-on');
  });
});

describe('editing the project settings', () => {
  it('a colour image: three channels, names and visibility written to the project', async () => {
    await openPopover({ imageUrl: 'blob:img', channelNames: ['DAPI', 'GFP'] });
    expect(screen.getByText('CANALES')).toBeInTheDocument();
    const name = screen.getByLabelText('Nombre del canal 2');
    expect(name).toHaveValue('GFP');
    fireEvent.change(name, { target: { value: 'FITC' } });
    expect(display()?.channels.map((c) => c.name)).toEqual(['DAPI', 'FITC', 'Azul']);
    fireEvent.click(screen.getAllByRole('button', { name: 'Ocultar canal' })[2]);
    expect(display()?.channels.map((c) => c.visible)).toEqual([true, true, false]);
    expect(screen.getByRole('button', { name: 'Mostrar canal' })).toBeInTheDocument();
  });

  it('the colour map needs one visible channel on a colour image', async () => {
    await openPopover();
    const trigger = () => screen.getByRole('button', { name: /^Ninguno/ });
    expect(trigger()).toBeDisabled();
    expect(trigger()).toHaveAttribute('title', 'Dejá visible un solo canal para aplicar un mapa de color');
    expect(screen.getByText('Para usar un mapa de color dejá visible un solo canal.')).toBeInTheDocument();
    const hide = screen.getAllByRole('button', { name: 'Ocultar canal' });
    fireEvent.click(hide[1]);
    fireEvent.click(screen.getAllByRole('button', { name: 'Ocultar canal' })[1]);
    expect(trigger()).toBeEnabled();
    fireEvent.click(trigger());
    fireEvent.click(screen.getByRole('menuitem', { name: /Fire/ }));
    expect(display()?.lut).toBe('fire');
    // The popover stays open after choosing from its menu.
    expect(screen.getByRole('dialog', { name: 'Ajustes de imagen' })).toBeInTheDocument();
  });

  it('a grey image: one intensity row whose levels move all three channels; Auto uses its histogram', async () => {
    sample.pixels = greyRamp();
    await openPopover();
    expect(screen.getByText('INTENSIDAD')).toBeInTheDocument();
    expect(screen.getByText('Escala de grises')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Ocultar canal' })).toBeNull();
    // A grey image may take a colour map with all three channels visible.
    expect(screen.getByRole('button', { name: /^Ninguno/ })).toBeEnabled();

    fireEvent.click(screen.getByRole('button', { name: 'Auto' }));
    expect(display()?.channels.map((c) => [c.min, c.max])).toEqual([
      [40, 200],
      [40, 200],
      [40, 200],
    ]);

    fireEvent.click(screen.getByRole('button', { name: 'Niveles del canal' }));
    fireEvent.change(screen.getByRole('slider', { name: 'Gamma' }), { target: { value: '100' } });
    expect(display()?.channels.map((c) => c.gamma)).toEqual([2, 2, 2]);
    expect(screen.getByText('40–200 · γ 2,00')).toBeInTheDocument();
  });

  it('minimum stays below maximum; double click resets a slider', async () => {
    await openPopover();
    fireEvent.click(screen.getAllByRole('button', { name: 'Niveles del canal' })[0]);
    fireEvent.change(screen.getByRole('slider', { name: 'Máximo' }), { target: { value: '120' } });
    fireEvent.change(screen.getByRole('slider', { name: 'Mínimo' }), { target: { value: '200' } });
    expect(display()?.channels[0]).toMatchObject({ min: 119, max: 120 });
    fireEvent.change(screen.getByRole('slider', { name: 'Máximo' }), { target: { value: '5' } });
    expect(display()?.channels[0]).toMatchObject({ min: 119, max: 120 });
    fireEvent.change(screen.getByRole('slider', { name: 'Gamma' }), { target: { value: '-200' } });
    expect(display()?.channels[0].gamma).toBe(0.25);
    fireEvent.doubleClick(screen.getByRole('slider', { name: 'Gamma' }));
    fireEvent.doubleClick(screen.getByRole('slider', { name: 'Máximo' }));
    fireEvent.doubleClick(screen.getByRole('slider', { name: 'Mínimo' }));
    expect(display()?.channels[0]).toMatchObject({ min: 0, max: 255, gamma: 1 });
    // The other channels were never touched.
    expect(display()?.channels[1]).toMatchObject({ min: 0, max: 255, gamma: 1 });
  });

  it('brightness and contrast move the levels; reset keeps names and the AI choice', async () => {
    await openPopover({ imageUrl: 'blob:img', channelNames: ['DAPI', 'GFP', 'IP'] });
    const restablecer = screen.getByRole('button', { name: 'Restablecer' });
    expect(restablecer).toBeDisabled();
    fireEvent.change(screen.getByRole('slider', { name: 'Contraste' }), { target: { value: '50' } });
    expect(display()?.channels.map((c) => [c.min, c.max])).toEqual([
      [64, 191],
      [64, 191],
      [64, 191],
    ]);
    fireEvent.change(screen.getByRole('slider', { name: 'Brillo' }), { target: { value: '20' } });
    expect(screen.getByRole('slider', { name: 'Contraste' })).toHaveValue('50');
    expect(screen.getByRole('slider', { name: 'Brillo' })).toHaveValue('20');
    fireEvent.click(screen.getByLabelText('Aplicar también a las imágenes que se envían a la IA'));
    fireEvent.click(screen.getByLabelText('Invertir'));
    expect(display()).toMatchObject({ invert: true, applyToAI: true });
    fireEvent.click(screen.getByRole('button', { name: 'Restablecer' }));
    expect(display()).toEqual({ ...defaultDisplaySettings(['DAPI', 'GFP', 'IP']), applyToAI: true });
  });

  it('without a readable image: an empty band and no Auto', async () => {
    sample.fail = true;
    await openPopover();
    await act(async () => {});
    expect(screen.queryByRole('img', { name: 'Histograma' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Auto' })).toBeDisabled();
  });
});

describe('histogram', () => {
  it('scales the largest log count over the shown channels to 50 px', () => {
    const a = new Array(256).fill(0);
    const b = new Array(256).fill(0);
    a[0] = Math.E - 1; // log 1
    b[255] = Math.E ** 2 - 1; // log 2: the peak
    const [pa, pb] = histogramPaths([a, b]);
    expect(pa).toContain('L0.00,27.00');
    expect(pb).toContain('L288.00,2.00');
    // Empty histograms keep a divisor of 1: a flat line at the bottom.
    expect(histogramPaths([new Array(256).fill(0)])[0]).toContain('L144.56,52.00');
  });
});
