// The sample training images ("Usar imágenes de ejemplo"): fluorescence-like
// pictures of glowing cells that the program paints itself, the same for the
// same seed, so a new user can try marking without images of their own.

import { canvasToBlob, createCanvas, type ImageSource } from '../images/importImages';
import { importTrainingImages } from './training';
import type { TrainingImage } from '../project/types';

export interface SampleBlob {
  x: number;
  y: number;
  r: number;
  /** "r,g,b" */
  color: string;
  /** Horizontal radius factor (before rotation). */
  stretch: number;
  rotation: number;
}

export const SAMPLE_SEEDS = [1, 2, 3] as const;

/** The blobs of a sample picture, drawn from the seed's generator in a fixed order. */
export function sampleBlobs(seed: number, size = 800): SampleBlob[] {
  let n = seed * 9301 + 49297;
  const draw = () => {
    n = (n * 9301 + 49297) % 233280;
    return n / 233280;
  };
  const count = 38 + Math.floor(draw() * 20);
  const blobs: SampleBlob[] = [];
  for (let i = 0; i < count; i++) {
    const x = draw() * size;
    const y = draw() * size;
    const r = 16 + draw() * 14;
    const c = draw();
    const stretch = 0.9 + draw() * 0.35;
    const rotation = draw() * Math.PI;
    const color = c < 0.72 ? '220,40,90' : c < 0.9 ? '120,220,80' : '160,80,220';
    blobs.push({ x, y, r, color, stretch, rotation });
  }
  return blobs;
}

/** The part of a 2-D context the painting uses. */
export type SampleContext = Pick<
  CanvasRenderingContext2D,
  'fillStyle' | 'globalCompositeOperation' | 'fillRect' | 'beginPath' | 'ellipse' | 'fill' | 'createRadialGradient'
>;

/** Paints the blobs additively over black. */
export function paintSample(ctx: SampleContext, blobs: readonly SampleBlob[], size: number): void {
  ctx.fillStyle = '#000';
  ctx.fillRect(0, 0, size, size);
  ctx.globalCompositeOperation = 'lighter';
  for (const b of blobs) {
    const gradient = ctx.createRadialGradient(b.x, b.y, 0.2 * b.r, b.x, b.y, 1.15 * b.r);
    gradient.addColorStop(0, `rgba(${b.color},0.95)`);
    gradient.addColorStop(0.75, `rgba(${b.color},0.7)`);
    gradient.addColorStop(1, `rgba(${b.color},0)`);
    ctx.fillStyle = gradient;
    ctx.beginPath();
    ctx.ellipse(b.x, b.y, b.r * b.stretch, b.r, b.rotation, 0, 2 * Math.PI);
    ctx.fill();
  }
}

export function sampleName(seed: number): string {
  return `muestra_sintetica_${String(seed).padStart(2, '0')}.png`;
}

/** A sample picture as an import source: its name and PNG bytes. */
export async function makeSyntheticSample(seed: number, size = 800): Promise<ImageSource> {
  const canvas = createCanvas(size, size);
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('No se pudo preparar el lienzo de la imagen');
  paintSample(ctx, sampleBlobs(seed, size), size);
  const bytes = new Uint8Array(await (await canvasToBlob(canvas, 'image/png')).arrayBuffer());
  return { name: sampleName(seed), read: async () => bytes };
}

/** Makes the three samples (all before the import starts) and imports them in seed order. */
export async function importSampleImages(onProgress?: (done: number, total: number) => void): Promise<TrainingImage[]> {
  const sources: ImageSource[] = [];
  for (const seed of SAMPLE_SEEDS) sources.push(await makeSyntheticSample(seed));
  return importTrainingImages(sources, onProgress);
}
