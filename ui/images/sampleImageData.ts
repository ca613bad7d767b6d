// A small copy of an image's pixels, for histograms: the image scaled so its
// longer side is at most `longest` pixels (never enlarged).
import { HISTOGRAM_SAMPLE_SIDE } from './display';

/** The size of the copy: longer side at most `longest`, each side at least 1. */
export function sampleSize(width: number, height: number, longest: number = HISTOGRAM_SAMPLE_SIDE): { width: number; height: number } {
  const scale = Math.min(1, longest / Math.max(width, height, 1));
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

function loadImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.decoding = 'async';
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error('No se pudo leer la imagen.'));
    img.src = url;
  });
}

/** The pixels of the image at `url`, scaled down to at most `longest` px. */
export async function sampleImageData(url: string, longest: number = HISTOGRAM_SAMPLE_SIDE): Promise<ImageData> {
  const img = await loadImage(url);
  const w = img.naturalWidth;
  const h = img.naturalHeight;
  if (!w || !h) throw new Error('La imagen está vacía.');
  const size = sampleSize(w, h, longest);
  const canvas = document.createElement('canvas');
  canvas.width = size.width;
  canvas.height = size.height;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  if (!ctx) throw new Error('El navegador no ofrece un lienzo 2D.');
  ctx.imageSmoothingQuality = 'high';
  ctx.drawImage(img, 0, 0, size.width, size.height);
  return ctx.getImageData(0, 0, size.width, size.height);
}
