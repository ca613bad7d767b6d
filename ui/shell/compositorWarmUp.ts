// WebKitGTK composites the page with OpenGL, and where OpenGL is drawn in
// software (Mesa's llvmpipe) the first drawing of each kind of layer compiles
// its shaders on the compositor's thread: tens to hundreds of milliseconds
// in which no frame goes out. The first picture an image canvas shows brings
// several new kinds at once (a bitmap canvas, a drawn canvas, both tiled and
// clipped by a rounded panel, a spinner turning, a notice fading in), and
// the user waited about a quarter of a second more for it than for every
// later one. So once the first screen is on the display the page draws one
// of each, invisibly (behind the page, nothing in them), for a few frames:
// the compiling happens while the user reads the first screen.

/** How many frames the layers stay, so that each has been composited. */
const FRAMES = 15;
/** Larger than the compositor's tiles, so tiled layers are drawn too (a small layer left a longer wait). */
const WIDTH = 1100;
const HEIGHT = 700;

function layerCanvas(doc: Document): HTMLCanvasElement {
  const canvas = doc.createElement('canvas');
  canvas.width = WIDTH;
  canvas.height = HEIGHT;
  Object.assign(canvas.style, { position: 'absolute', left: '0', top: '0', width: `${WIDTH}px`, height: `${HEIGHT}px`, willChange: 'transform' });
  return canvas;
}

/** An empty bitmap for a bitmap canvas, as the picture worker hands one over. */
function emptyBitmap(): ImageBitmap | null {
  if (typeof OffscreenCanvas === 'undefined') return null;
  const offscreen = new OffscreenCanvas(WIDTH, HEIGHT);
  if (!offscreen.getContext('2d', { willReadFrequently: true })) return null;
  return offscreen.transferToImageBitmap();
}

/**
 * Draws the kinds of layer a picture brings once, behind the page, and takes
 * them away a few frames later. Does nothing where the page has no frames or
 * canvases to draw (not a web view).
 */
export function warmCompositor(doc: Document = document): void {
  if (typeof requestAnimationFrame !== 'function' || !doc.body) return;
  const box = doc.createElement('div');
  box.className = 'compositor-warm-up';
  box.setAttribute('aria-hidden', 'true');
  Object.assign(box.style, {
    position: 'fixed',
    left: '0',
    top: '0',
    width: `${WIDTH}px`,
    height: `${HEIGHT}px`,
    overflow: 'hidden',
    borderRadius: '12px',
    pointerEvents: 'none',
    zIndex: '-1',
  });
  const stage = doc.createElement('div');
  Object.assign(stage.style, { position: 'absolute', inset: '0', overflow: 'hidden' });
  box.append(stage);

  const picture = layerCanvas(doc);
  const bitmap = emptyBitmap();
  const renderer = bitmap ? picture.getContext('bitmaprenderer') : null;
  if (!bitmap || !renderer) {
    bitmap?.close();
    return;
  }
  renderer.transferFromImageBitmap(bitmap);
  const marks = layerCanvas(doc);
  marks.getContext('2d', { willReadFrequently: true })?.clearRect(0, 0, WIDTH, HEIGHT);
  // A notice fading in, and a spinner: both animated by the compositor.
  const fading = doc.createElement('div');
  Object.assign(fading.style, { position: 'absolute', left: '0', top: '0', width: '40px', height: '20px', background: 'rgba(0, 0, 0, 0.004)', animation: 'toast-in 0.18s ease-out' });
  const spinner = doc.createElement('span');
  spinner.className = 'spinner';
  Object.assign(spinner.style, { position: 'absolute', left: '50px', top: '0', borderColor: 'transparent' });
  stage.append(picture, marks, fading, spinner);
  doc.body.append(box);

  let frames = 0;
  const step = () => {
    frames += 1;
    if (frames >= FRAMES) box.remove();
    else requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
}
