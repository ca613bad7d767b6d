// Test page of the figure export: a made-up stored image in the image URL
// cache, rendered with its shapes and legend, for annotationExport.test.mjs.
import { imageCacheKey, primeImageUrl } from '../../../ui/images/imageCache';
import type { Label } from '../../../ui/project/types';
import type { ExportImage } from '../../../ui/results/export/exportShapes';
import { renderFigure } from '../../../ui/results/export/figures';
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

Object.assign(window, { figuresTest: { render, missing } });
