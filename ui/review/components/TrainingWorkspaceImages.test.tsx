import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { appStore } from '../../project/appStore';
import type { TrainingImage } from '../../project/types';
import type { ImageSource } from '../../images/importImages';
import { trainingImage, trainingProject } from '../trainingTestHost';
import { IMPORT_BUSY_TEXT } from '../useImportProgress';

// The picker and the import are stand-ins: the picker answers one file, the
// import runs until the test finishes it.
const picked: ImageSource[] = [{ name: 'pozo B02.png', read: async () => new Uint8Array() }];
const pickImageFiles = vi.fn(async () => picked);
vi.mock('../../detection/components/pickImageFiles', () => ({ pickImageFiles: () => pickImageFiles() }));
vi.mock('../../detection/droppedSources', () => ({
  dragHasFiles: () => true,
  captureDrop: () => [],
  sourcesFromDrop: async () => [{ name: 'soltada.png', read: async () => new Uint8Array() }],
}));

let finishImport: (images: TrainingImage[]) => void = () => {};
const importTrainingImages = vi.fn(
  (_sources: readonly ImageSource[], onProgress?: (done: number, total: number) => void) =>
    new Promise<TrainingImage[]>((resolve) => {
      onProgress?.(0, 1);
      finishImport = resolve;
    }),
);
vi.mock('../training', async (original) => ({
  ...(await original<typeof import('../training')>()),
  importTrainingImages: (sources: readonly ImageSource[], onProgress?: (done: number, total: number) => void) =>
    importTrainingImages(sources, onProgress),
}));
const thumbnails = vi.hoisted(() => ({ made: 0 }));
vi.mock('../../detection/components/ImageThumbnail', () => ({
  ImageThumbnail: () => {
    thumbnails.made += 1;
    return null;
  },
}));

const { TrainingImageList } = await import('./TrainingWorkspaceImages');
const { TrainingImporter } = await import('./TrainingWorkspaceImporter');

const initial = appStore.getState();
const toastTexts = () => appStore.getState().toasts.map((t) => `${t.kind}: ${t.text}`);
const flush = () => act(async () => {});

beforeEach(() => {
  pickImageFiles.mockClear();
  importTrainingImages.mockClear();
  appStore.setState(initial, true);
  appStore.setState({ project: trainingProject({ trainingImages: [trainingImage('img_1')] }), toasts: [] });
});

afterEach(cleanup);

describe('adding training images while an import runs', () => {
  it('the list\'s "Agregar imágenes" is disabled: neither pointer nor keyboard opens the picker, and a drop is refused aloud', async () => {
    render(<TrainingImageList selectedId="img_1" onSelect={() => {}} />);
    await userEvent.click(screen.getByRole('button', { name: /Agregar imágenes/ }));
    await flush();
    expect(importTrainingImages).toHaveBeenCalledTimes(1);
    const busy = screen.getByRole('button', { name: /Importando/ });
    expect(busy).toBeDisabled();

    busy.focus();
    await userEvent.keyboard('{Enter}');
    await userEvent.keyboard(' ');
    await userEvent.click(busy);
    expect(pickImageFiles).toHaveBeenCalledTimes(1);

    fireEvent.drop(screen.getByRole('region', { name: 'Imágenes' }), { dataTransfer: { types: ['Files'], items: [], files: [] } });
    await flush();
    expect(importTrainingImages).toHaveBeenCalledTimes(1);
    expect(toastTexts()).toEqual([`info: ${IMPORT_BUSY_TEXT}`]);

    await act(async () => finishImport([]));
    expect(screen.getByRole('button', { name: /Agregar imágenes/ })).toBeEnabled();
  });

  it('a drop on the zone inside the panel imports once, with no busy note', async () => {
    render(<TrainingImageList selectedId="img_1" onSelect={() => {}} />);
    fireEvent.drop(screen.getByRole('button', { name: /Agregar imágenes/ }), { dataTransfer: { types: ['Files'], items: [], files: [] } });
    await flush();
    expect(importTrainingImages).toHaveBeenCalledTimes(1);
    expect(importTrainingImages.mock.calls[0][0].map((s) => s.name)).toEqual(['soltada.png']);
    expect(toastTexts()).toEqual([]);
    await act(async () => finishImport([]));
  });

  it('the first-import zone is disabled too, and so is "Usar imágenes de ejemplo"', async () => {
    appStore.setState({ project: trainingProject() });
    render(<TrainingImporter onFirstImage={() => {}} />);
    await userEvent.click(screen.getByRole('button', { name: /Agregar imágenes/ }));
    await flush();
    expect(screen.getByRole('button', { name: /Importando/ })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Usar imágenes de ejemplo' })).toBeDisabled();
    screen.getByRole('button', { name: /Importando/ }).focus();
    await userEvent.keyboard('{Enter}');
    expect(pickImageFiles).toHaveBeenCalledTimes(1);
    await act(async () => finishImport([]));
    expect(screen.getByRole('button', { name: /Agregar imágenes/ })).toBeEnabled();
  });
});

describe('a list of hundreds of images', () => {
  it('makes only the rows near the visible part, and makes none again when a save changes only the project around them', async () => {
    const images = Array.from({ length: 300 }, (_, i) => trainingImage(`img_${i + 1}`));
    appStore.setState({ project: trainingProject({ trainingImages: images }) });
    const { container } = render(<TrainingImageList selectedId="img_1" onSelect={() => {}} />);
    const rows = container.querySelectorAll('.training-image-row').length;
    expect(rows).toBeGreaterThan(10);
    expect(rows).toBeLessThan(100);
    expect(screen.getByText('300')).toBeInTheDocument();
    const made = thumbnails.made;
    // What a save does: the same images in a project with a new time.
    act(() => appStore.setState((s) => ({ project: { ...s.project!, updatedAt: s.project!.updatedAt + 1 } })));
    expect(thumbnails.made).toBe(made);
  });
});
