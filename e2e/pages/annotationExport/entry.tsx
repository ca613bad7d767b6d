// Test page of the figure export (a made-up stored image in the image URL
// cache, rendered with its shapes and legend) and of the training tab's
// export button, for annotationExport.test.mjs.
import { createRoot } from 'react-dom/client';
import { flushSync } from 'react-dom';
import { imageCacheKey, primeImageUrl } from '../../../ui/images/imageCache';
import { appStore } from '../../../ui/project/appStore';
import { newProject } from '../../../ui/project/model';
import type { Label, Project } from '../../../ui/project/types';
import { ExportExamplesButton } from '../../../ui/results/components/AnnotationExportExamples';
import type { ExportImage } from '../../../ui/results/export/exportShapes';
import { renderFigure } from '../../../ui/results/export/figures';
import { applyTheme, expose, type Theme } from '../testPage';
import '../../../ui/assets/fonts.css';
import '../../../ui/assets/styles.css';

const PROJECT = 'p_figures';

/** Stores a flat grey picture of the given size under `id` in the URL cache. */
async function storeImage(id: string, width: number, height: number): Promise<void> {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d') as CanvasRenderingContext2D;
  ctx.fillStyle = '#404040';
  ctx.fillRect(0, 0, width, height);
  const blob = await new Promise<Blob>((resolve) => canvas.toBlob((b) => resolve(b as Blob), 'image/png'));
  primeImageUrl(imageCacheKey(PROJECT, id), async () => ({ url: URL.createObjectURL(blob), bytes: blob.size }));
}

/** Renders a figure and answers its size, chosen pixels and the PNG as base64. */
async function render(image: ExportImage, labels: Label[], points: [number, number][]) {
  await storeImage(image.id, image.width, image.height);
  const png = await renderFigure(PROJECT, image, labels);
  const signature = [...png.slice(0, 8)];
  const bitmap = await createImageBitmap(new Blob([png as Uint8Array<ArrayBuffer>], { type: 'image/png' }));
  const canvas = document.createElement('canvas');
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  const ctx = canvas.getContext('2d') as CanvasRenderingContext2D;
  ctx.drawImage(bitmap, 0, 0);
  const pixels = points.map(([x, y]) => [...ctx.getImageData(x, y, 1, 1).data.slice(0, 3)]);
  let binary = '';
  for (const byte of png) binary += String.fromCharCode(byte);
  return { width: bitmap.width, height: bitmap.height, signature, pixels, base64: btoa(binary) };
}

async function missing() {
  try {
    await renderFigure(PROJECT, { id: 'img_absent', name: 'x.png', width: 10, height: 10, shapes: [] }, []);
    return 'rendered';
  } catch (err) {
    return err instanceof Error ? err.message : String(err);
  }
}

/** Shows the training export button in a header like the training tab's. */
function mount(theme: Theme, withMarks: boolean) {
  applyTheme(theme);
  const project: Project = {
    ...newProject({ name: 'Sangre periférica', description: '', provider: 'gemini', model: 'm' }, 1),
    id: PROJECT,
    labels: [{ id: 'l_a', name: 'Linfocito', description: '', color: '#ef4444' }],
    trainingImages: [
      {
        id: 'img_t',
        name: 'frotis.png',
        width: 200,
        height: 100,
        addedAt: 1,
        marks: withMarks ? [{ id: 'm_1', shape: 'rect', x: 0.1, y: 0.1, w: 0.2, h: 0.2, labelId: 'l_a' }] : [],
      },
    ],
  };
  appStore.setState({ project });
  const host = document.getElementById('root') as HTMLElement;
  flushSync(() =>
    createRoot(host).render(
      <div style={{ display: 'flex', alignItems: 'center', gap: 12, paddingLeft: 320 }}>
        <h1 style={{ margin: 0, flex: 1 }}>Entrenamiento</h1>
        <ExportExamplesButton project={project} />
      </div>,
    ),
  );
}

expose('figuresTest', { render, missing, mount });
