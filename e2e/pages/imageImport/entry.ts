// Test page of image import in a plain browser: the real importImages with
// the web view's decoder and browser storage, bundled for headless Chromium
// by imageImport.test.mjs.
import { canvasToBlob, importImages, type ImageSource } from '../../../ui/images/importImages';
import { BROWSER_PROJECTS_DIR, storageService } from '../../../ui/shell/services';

function fromBase64(text: string): Uint8Array {
  const raw = atob(text);
  const out = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
  return out;
}

/** The RGBA pixels of an encoded picture, as the web view decodes it. */
async function pixelsOf(blob: Blob): Promise<{ width: number; height: number; rgba: number[] }> {
  const bitmap = await createImageBitmap(blob);
  const canvas = document.createElement('canvas');
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  const ctx = canvas.getContext('2d')!;
  ctx.drawImage(bitmap, 0, 0);
  bitmap.close();
  return { width: canvas.width, height: canvas.height, rgba: Array.from(ctx.getImageData(0, 0, canvas.width, canvas.height).data) };
}

/** A picture drawn in the page and encoded by the web view. */
async function encodedPicture(type: string, width: number, height: number, rgba: number[]): Promise<string> {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  canvas.getContext('2d')!.putImageData(new ImageData(Uint8ClampedArray.from(rgba), width, height), 0, 0);
  const blob = await canvasToBlob(canvas, type, 1);
  const bytes = new Uint8Array(await blob.arrayBuffer());
  let s = '';
  for (const b of bytes) s += String.fromCharCode(b);
  return btoa(s);
}

interface PageSource {
  name: string;
  base64: string;
}

const api = {
  /** Imports into the browser store; answers the records, errors, progress and stored pixels. */
  async importAll(project: string, files: PageSource[]) {
    const sources: ImageSource[] = files.map((f) => ({ name: f.name, read: async () => fromBase64(f.base64) }));
    const progress: [number, number][] = [];
    const result = await importImages(BROWSER_PROJECTS_DIR, project, sources, (done, total) => progress.push([done, total]));
    const stored = [];
    for (const image of result.images) {
      const blob = await storageService.readImage(BROWSER_PROJECTS_DIR, project, image.id);
      stored.push({ type: blob.type, ...(await pixelsOf(blob)) });
    }
    return { ...result, progress, stored };
  },
  encodedPicture,
};

(window as unknown as { quorvelImport: typeof api }).quorvelImport = api;
document.title = 'listo';
