import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ReactNode } from 'react';
import { appStore } from '../../project/appStore';
import { newProject } from '../../project/model';
import type { AnalysisImage, Project, TrainingImage } from '../../project/types';
import type { CanvasOverlayContext, ImageCanvasProps } from './ImageCanvas';

// Pan presses that reach the canvas (the overlay must keep its own).
const canvasPresses: number[] = [];

// A stand-in canvas: the image fills 1,000 × 500 client pixels from the
// origin, so client x / 1000 and y / 500 are the image fractions.
vi.mock('./ImageCanvas', () => ({
  ImageCanvas: (props: ImageCanvasProps) => {
    const ctx: CanvasOverlayContext = {
      toScreen: (b) => ({ left: b.x * 1000, top: b.y * 500, width: b.w * 1000, height: b.h * 500 }),
      toImg: (x, y) => ({ x: x / 1000, y: y / 500 }),
      scale: 1,
      imgW: props.imgW,
      imgH: props.imgH,
    };
    return (
      <div data-testid="canvas" data-src={props.src ?? ''} data-um={props.pixelSizeUm ?? ''} onPointerDown={(e) => canvasPresses.push(e.button)}>
        {props.renderOverlay?.(ctx) as ReactNode}
      </div>
    );
  },
}));

vi.mock('../useStoredImageUrl', () => ({
  useStoredImageUrl: () => 'blob:image',
  useStoredPicture: () => ({ preview: 'blob:image', src: undefined, wantFull: () => undefined }),
}));

const { CalibrationDialog } = await import('./CalibrationDialog');
const { CalibrationChip } = await import('./CalibrationChip');
const { CalibrationButton } = await import('./CalibrationButton');

const initial = appStore.getState();

function trainingImage(id: string, extra: Partial<TrainingImage> = {}): TrainingImage {
  return { id, name: `${id}.png`, width: 2000, height: 1000, addedAt: 0, marks: [], ...extra };
}
function analysisImage(id: string, extra: Partial<AnalysisImage> = {}): AnalysisImage {
  return { id, name: `${id}.png`, width: 2000, height: 1000, status: 'done', detections: [], ...extra };
}

function makeProject(patch: Partial<Project> = {}): Project {
  return {
    ...newProject({ name: 'Conteo', description: '', provider: 'gemini', model: 'gemini-3.8-flash' }),
    trainingImages: [trainingImage('img_t1'), trainingImage('img_shared')],
    analyses: [
      {
        id: 'a_1',
        name: 'Lote 1',
        createdAt: 0,
        status: 'done',
        images: [analysisImage('img_a1'), analysisImage('img_a2'), analysisImage('img_shared')],
      },
    ],
    ...patch,
  };
}

const project = () => appStore.getState().project!;
const toasts = () => appStore.getState().toasts.map((t) => `${t.kind}: ${t.text}`);

beforeEach(() => {
  canvasPresses.length = 0;
  appStore.setState(initial, true);
  appStore.setState({ ready: true, project: makeProject(), saveNow: vi.fn(async () => {}) });
});

afterEach(() => {
  cleanup();
  for (const t of appStore.getState().toasts) appStore.getState().dismissToast(t.id);
});

describe('CalibrationDialog: project value', () => {
  it.each(['abc', '0', '-1', ''])('refuses "%s"', async (text) => {
    render(<CalibrationDialog onClose={() => {}} />);
    const input = screen.getByLabelText('µm por píxel del proyecto');
    await userEvent.clear(input);
    if (text) await userEvent.type(input, text);
    expect(screen.getByRole('button', { name: 'Guardar' })).toBeDisabled();
  });

  it('saves with a decimal comma, keeps the text and removes again', async () => {
    render(<CalibrationDialog onClose={() => {}} />);
    const input = screen.getByLabelText('µm por píxel del proyecto');
    expect(input).toHaveAttribute('placeholder', '0,325');
    expect(screen.queryByRole('button', { name: 'Quitar' })).toBeNull();
    await userEvent.type(input, '0,3250{Enter}');
    expect(project().pixelSizeUm).toBe(0.325);
    expect(input).toHaveValue('0,325');
    expect(toasts()).toEqual(['ok: Calibración del proyecto: 0,325 µm/px']);
    await userEvent.click(screen.getByRole('button', { name: 'Quitar' }));
    expect('pixelSizeUm' in project()).toBe(false);
    expect(toasts()).toContain('ok: Se quitó la calibración del proyecto');
  });

  it('without an image offers the project value for the whole scope', async () => {
    appStore.setState({ project: makeProject({ pixelSizeUm: 0.5 }) });
    render(<CalibrationDialog scope={{ kind: 'analysis', analysisId: 'a_1' }} onClose={() => {}} />);
    expect(screen.getByText('Abrí una imagen para medir la calibración sobre ella.')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Aplicar 0,5 µm/px a las 3 imágenes' }));
    expect(project().analyses[0].images.map((i) => i.pixelSizeUm)).toEqual([0.5, 0.5, 0.5]);
    // The shared image changes in training too; the other training image does not.
    expect(project().trainingImages.map((i) => i.pixelSizeUm)).toEqual([undefined, 0.5]);
    expect(toasts()).toEqual(['ok: Calibración aplicada a 3 imágenes: 0,5 µm/px']);
  });
});

describe('CalibrationDialog: image value', () => {
  it('shows the current value, its source and the field, from the project’s current copy', () => {
    appStore.setState({ project: makeProject({ pixelSizeUm: 0.5 }) });
    // The dialog is given a stale copy; the project's copy wins.
    render(<CalibrationDialog image={trainingImage('img_t1', { width: 1 })} onClose={() => {}} />);
    expect(screen.getByText('Ahora: 0,5 µm/px (del proyecto) · 2000×1000 px · campo 1,00×0,50 mm')).toBeInTheDocument();
    expect(screen.getByLabelText('µm por píxel de la imagen')).toHaveAttribute('placeholder', '0,5');
    expect(screen.getByTestId('canvas')).toHaveAttribute('data-um', '0.5');
  });

  it('saves on the image wherever it is kept, and removes back to the project value', async () => {
    render(<CalibrationDialog image={trainingImage('img_shared')} onClose={() => {}} />);
    expect(screen.getByText('Sin calibrar · 2000×1000 px')).toBeInTheDocument();
    await userEvent.type(screen.getByLabelText('µm por píxel de la imagen'), '0.25');
    await userEvent.click(screen.getAllByRole('button', { name: 'Guardar' })[1]);
    expect(project().trainingImages[1].pixelSizeUm).toBe(0.25);
    expect(project().analyses[0].images[2].pixelSizeUm).toBe(0.25);
    expect(project().pixelSizeUm).toBeUndefined();
    expect(toasts()).toEqual(['ok: Calibración de img_shared.png: 0,25 µm/px']);
    expect(screen.getByText(/^Ahora: 0,25 µm\/px \(propia de la imagen\)/)).toBeInTheDocument();
    const remove = screen.getByTitle('Volver a usar la calibración del proyecto');
    await userEvent.click(remove);
    expect(project().trainingImages[1].pixelSizeUm).toBeUndefined();
    expect(toasts()).toContain('ok: img_shared.png usa la calibración del proyecto');
  });
});

describe('CalibrationDialog: line measurement', () => {
  function drawLine(from: [number, number], to: [number, number], shiftKey = false) {
    const layer = screen.getByTestId('measure-layer');
    fireEvent.pointerDown(layer, { button: 0, pointerId: 1, clientX: from[0], clientY: from[1] });
    fireEvent.pointerMove(layer, { pointerId: 1, clientX: to[0], clientY: to[1], shiftKey });
    fireEvent.pointerUp(layer, { pointerId: 1, clientX: to[0], clientY: to[1], shiftKey });
  }

  it('turns a 200 px line said to be 0,1 mm into 0,5 µm/px and applies it to the batch', async () => {
    render(<CalibrationDialog image={analysisImage('img_a1')} scope={{ kind: 'analysis', analysisId: 'a_1' }} onClose={() => {}} />);
    const apply = screen.getByRole('button', { name: 'Aplicar a esta imagen' });
    expect(apply).toBeDisabled();
    expect(screen.getByText('—')).toBeInTheDocument();
    // 100 client px across a 2,000 px wide image shown 1,000 px wide: 200 image px.
    drawLine([200, 100], [300, 100]);
    expect(canvasPresses).toEqual([]);
    expect(screen.getByText('200 px', { selector: '.num' })).toBeInTheDocument();
    expect(screen.getByText('200 px', { selector: 'text' })).toBeInTheDocument();
    await userEvent.type(screen.getByLabelText('Largo real'), '0,1');
    expect(screen.getByText('= 0,0005 µm/px')).toBeInTheDocument();
    await userEvent.selectOptions(screen.getByLabelText('Unidad'), 'mm');
    expect(screen.getByText('= 0,5 µm/px')).toBeInTheDocument();
    expect(apply).toBeEnabled();
    await userEvent.click(screen.getByRole('button', { name: 'Aplicar a las 3 imágenes del lote' }));
    expect(project().analyses[0].images.map((i) => i.pixelSizeUm)).toEqual([0.5, 0.5, 0.5]);
    expect(toasts()).toEqual(['ok: Calibración aplicada a 3 imágenes: 0,5 µm/px']);
    await userEvent.click(screen.getByRole('button', { name: 'Usar como valor del proyecto' }));
    expect(project().pixelSizeUm).toBe(0.5);
    expect(screen.getByLabelText('µm por píxel del proyecto')).toHaveValue('0,5');
  });

  it('keeps the line straight with Shift and measures in image pixels', () => {
    render(<CalibrationDialog image={analysisImage('img_a1')} onClose={() => {}} />);
    // 30 client px across (60 image px) against 100 down (200 image px): vertical wins.
    drawLine([100, 100], [130, 200], true);
    expect(screen.getByText('200 px', { selector: '.num' })).toBeInTheDocument();
    // Without Shift the diagonal counts.
    drawLine([100, 100], [130, 200]);
    expect(screen.getByText(`${Math.round(Math.hypot(60, 200))} px`, { selector: '.num' })).toBeInTheDocument();
  });

  it('leaves other buttons and presses outside the image to the canvas', () => {
    render(<CalibrationDialog image={analysisImage('img_a1')} onClose={() => {}} />);
    const layer = screen.getByTestId('measure-layer');
    fireEvent.pointerDown(layer, { button: 1, pointerId: 1, clientX: 200, clientY: 100 });
    fireEvent.pointerDown(layer, { button: 0, pointerId: 2, clientX: 1200, clientY: 100 });
    expect(canvasPresses).toEqual([1, 0]);
    expect(screen.queryByTestId('measure-line')).toBeNull();
  });

  it('offers the training scope by its own text, and no scope button for a single image', () => {
    const { unmount } = render(<CalibrationDialog image={trainingImage('img_t1')} scope={{ kind: 'training' }} onClose={() => {}} />);
    expect(screen.getByRole('button', { name: 'Aplicar a las 2 imágenes de entrenamiento' })).toBeDisabled();
    unmount();
    appStore.setState({ project: makeProject({ trainingImages: [trainingImage('img_t1')] }) });
    render(<CalibrationDialog image={trainingImage('img_t1')} scope={{ kind: 'training' }} onClose={() => {}} />);
    expect(screen.queryByRole('button', { name: /imágenes de entrenamiento/ })).toBeNull();
  });
});

describe('CalibrationChip', () => {
  it.each([
    [undefined, undefined, 'Sin calibrar', 'Sin calibrar: cargá µm por píxel para medir tamaños'],
    [0.5, undefined, '0,5 µm/px', 'Calibración: 0,5 µm/px (del proyecto)'],
    [0.5, 0.25, '0,25 µm/px', 'Calibración: 0,25 µm/px (de la imagen)'],
  ])('project %s, image %s', async (projectUm, imageUm, text, title) => {
    appStore.setState({
      project: makeProject({ pixelSizeUm: projectUm, trainingImages: [trainingImage('img_t1', { pixelSizeUm: imageUm })] }),
    });
    render(<CalibrationChip image={trainingImage('img_t1')} scope={{ kind: 'training' }} />);
    const chip = screen.getByRole('button', { name: text });
    expect(chip).toHaveAttribute('title', title);
    await userEvent.click(chip);
    expect(screen.getByRole('dialog', { name: 'Calibración' })).toBeInTheDocument();
  });

  // The short form of a narrow tool bar shows less, and still says it all to a screen reader and in its tooltip.
  it.each([
    [undefined, '', 'Sin calibrar', 'Sin calibrar: cargá µm por píxel para medir tamaños'],
    [0.325, '0,325', '0,325 µm/px', 'Calibración: 0,325 µm/px (de la imagen)'],
  ])('the short chip of image %s shows %j', (imageUm, shown, name, title) => {
    appStore.setState({ project: makeProject({ trainingImages: [trainingImage('img_t1', { pixelSizeUm: imageUm })] }) });
    render(<CalibrationChip image={trainingImage('img_t1')} scope={{ kind: 'training' }} short />);
    const chip = screen.getByRole('button', { name });
    expect(chip).toHaveTextContent(new RegExp(`^${shown}$`));
    expect(chip).toHaveAttribute('title', title);
    expect(chip).toHaveClass('is-short');
  });
});

describe('a calibration no microscope gives', () => {
  // A 2,000 × 1,000 screen image read at 3,077 px per inch: 8,25 µm/px, a field of 16,5 × 8,25 mm.
  const screenUm = 25400 / 3077;

  it('marks the chip and explains itself in the dialog', async () => {
    appStore.setState({ project: makeProject({ trainingImages: [trainingImage('img_t1', { pixelSizeUm: screenUm })] }) });
    render(<CalibrationChip image={trainingImage('img_t1')} scope={{ kind: 'training' }} />);
    const chip = screen.getByRole('button', { name: '8,2548 µm/px' });
    expect(chip).toHaveClass('is-doubtful');
    expect(chip).toHaveAttribute(
      'title',
      'Calibración: 8,2548 µm/px (de la imagen) · da un campo de 16,5 × 8,25 mm, fuera de lo que toma un microscopio: revisala',
    );
    await userEvent.click(chip);
    const note = screen.getByRole('note');
    expect(note).toHaveTextContent(/^Con 8,2548 µm\/px esta imagen abarca 16,5 × 8,25 mm: fuera de lo que toma un microscopio \(de 5 µm a 25 mm de lado, hasta 5 µm\/px\)\. Si el valor se leyó del archivo al importarlo/);
    // Corrected, the warning goes.
    const input = screen.getByLabelText('µm por píxel de la imagen');
    await userEvent.clear(input);
    await userEvent.type(input, '0,65{Enter}');
    expect(screen.queryByRole('note')).toBeNull();
    expect(chip).not.toHaveClass('is-doubtful');
  });

  it('the Calibración button carries the warning too, for the shown image only', () => {
    appStore.setState({ project: makeProject({ trainingImages: [trainingImage('img_t1', { pixelSizeUm: screenUm }), trainingImage('img_t2', { pixelSizeUm: 0.65 })] }) });
    const { rerender } = render(<CalibrationButton image={trainingImage('img_t1')} scope={{ kind: 'training' }} />);
    const button = screen.getByRole('button', { name: 'Calibración' });
    expect(button).toHaveClass('calibration-button-doubtful');
    expect(button.title).toBe('µm por píxel del proyecto y de las imágenes · img_t1.png da un campo de 16,5 × 8,25 mm, fuera de lo que toma un microscopio: revisala');
    rerender(<CalibrationButton image={trainingImage('img_t2')} scope={{ kind: 'training' }} />);
    expect(button).not.toHaveClass('calibration-button-doubtful');
    expect(button.title).toBe('µm por píxel del proyecto y de las imágenes');
  });

  it('a plausible value has neither', () => {
    appStore.setState({ project: makeProject({ trainingImages: [trainingImage('img_t1', { pixelSizeUm: 0.65 })] }) });
    render(<CalibrationChip image={trainingImage('img_t1')} scope={{ kind: 'training' }} />);
    expect(screen.getByRole('button', { name: '0,65 µm/px' })).not.toHaveClass('is-doubtful');
  });
});

describe('CalibrationDialog: closing with a draft', () => {
  function drawLine(from: [number, number], to: [number, number]) {
    const layer = screen.getByTestId('measure-layer');
    fireEvent.pointerDown(layer, { button: 0, pointerId: 1, clientX: from[0], clientY: from[1] });
    fireEvent.pointerMove(layer, { pointerId: 1, clientX: to[0], clientY: to[1] });
    fireEvent.pointerUp(layer, { pointerId: 1, clientX: to[0], clientY: to[1] });
  }
  const backdrop = () => fireEvent.mouseDown(document.querySelector('.modal-backdrop')!);

  it('a measured line counts as a draft until it is applied; a removed value leaves no stale text', async () => {
    const onClose = vi.fn();
    appStore.setState({ project: makeProject({ pixelSizeUm: 0.5, trainingImages: [trainingImage('img_t1', { pixelSizeUm: 0.25 })] }) });
    render(<CalibrationDialog image={trainingImage('img_t1')} onClose={onClose} />);
    // Removing values empties their inputs, so nothing is left to discard.
    await userEvent.click(screen.getAllByRole('button', { name: 'Quitar' })[0]);
    await userEvent.click(screen.getAllByRole('button', { name: 'Quitar' })[0]);
    expect(screen.getByLabelText('µm por píxel del proyecto')).toHaveValue('');
    expect(screen.getByLabelText('µm por píxel de la imagen')).toHaveValue('');

    drawLine([200, 100], [300, 100]);
    backdrop();
    expect(screen.getByRole('dialog', { name: 'Descartar cambios' })).toHaveTextContent('Hay un valor escrito o una línea medida que no se aplicó');
    await userEvent.click(screen.getByRole('button', { name: 'Cancelar' }));
    await userEvent.type(screen.getByLabelText('Largo real'), '100');
    await userEvent.click(screen.getByRole('button', { name: 'Aplicar a esta imagen' }));
    backdrop();
    expect(screen.queryByRole('dialog', { name: 'Descartar cambios' })).toBeNull();
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
