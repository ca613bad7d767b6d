// @vitest-environment node
import { unzipSync } from 'fflate';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { exportFigures, type AnnotationExportOptions, type FigureBackend, type FigureComposer } from './annotations';
import { FIELD, LABELS, SECOND } from './exportFixtures';

vi.mock('../../shell/services', () => ({ saveFileAs: vi.fn(), isDesktop: true }));

const project = { id: 'p_1', name: 'Hemograma' };
const images = [FIELD, SECOND, { ...FIELD, id: 'img_3', name: 'tercera.png' }];
const options = (extra: Partial<AnnotationExportOptions> = {}): AnnotationExportOptions => ({
  project,
  images,
  labels: LABELS,
  baseName: 'Hemograma - Lote: 1/2',
  objectType: 'detection',
  ...extra,
});

/** Every step of the export in order, as the fakes see it. */
let log: string[];
const compose: FigureComposer = async (_projectId, image) => {
  log.push(`compose ${image.id}`);
  return { width: 2, height: 1, pixels: new Uint8Array(8).fill(image.id.length) };
};
function backend(path: string | null): FigureBackend & { written: Map<string, Uint8Array> } {
  const written = new Map<string, Uint8Array>();
  return {
    written,
    pickPath: async (name, extension) => {
      log.push(`dialog ${name} ${extension}`);
      return path;
    },
    encode: async (pixels, width, height, to) => {
      log.push(`encode ${width}x${height}${to ? ` → ${to}` : ''}`);
      const png = new TextEncoder().encode(`png ${pixels[0]}`);
      if (to === undefined) return png;
      written.set(to, png);
      return null;
    },
    writeFile: async (to, bytes) => {
      log.push(`write ${to}`);
      written.set(to, bytes);
    },
  };
}
const noPause = async () => undefined;

beforeEach(() => {
  log = [];
});

describe('figure export in the desktop shell', () => {
  it('asks where to save before composing, then composes and encodes one figure at a time with progress', async () => {
    const progress: string[] = [];
    const sink = backend('/tmp/figuras.zip');
    const saved = await exportFigures(options({ onProgress: (done, total) => progress.push(`${done}/${total}`) }), compose, sink, noPause);
    expect(saved).toBe(true);
    expect(log).toEqual([
      'dialog Hemograma - Lote_ 1_2 - imágenes.zip zip',
      `compose ${FIELD.id}`,
      'encode 2x1',
      `compose ${SECOND.id}`,
      'encode 2x1',
      'compose img_3',
      'encode 2x1',
      'write /tmp/figuras.zip',
    ]);
    expect(progress).toEqual(['0/3', '1/3', '2/3', '3/3']);
    const entries = unzipSync(sink.written.get('/tmp/figuras.zip') as Uint8Array);
    expect(Object.keys(entries)).toHaveLength(3);
    for (const [name, bytes] of Object.entries(entries)) {
      expect(name).toMatch(/_detecciones\.png$/);
      expect(new TextDecoder().decode(bytes)).toMatch(/^png \d+$/);
    }
  });

  it('writes a single figure straight to the chosen file through the backend', async () => {
    const sink = backend('/tmp/una.png');
    expect(await exportFigures(options({ images: [SECOND] }), compose, sink, noPause)).toBe(true);
    expect(log[0]).toMatch(/^dialog .*_detecciones\.png png$/);
    expect(log.slice(1)).toEqual([`compose ${SECOND.id}`, 'encode 2x1 → /tmp/una.png']);
  });

  it('composes nothing when the dialog is cancelled', async () => {
    const sink = backend(null);
    expect(await exportFigures(options(), compose, sink, noPause)).toBe(false);
    expect(log).toHaveLength(1);
    expect(sink.written.size).toBe(0);
  });

  it('stops before the next figure when cancelled and writes no file', async () => {
    const controller = new AbortController();
    const sink = backend('/tmp/figuras.zip');
    const onProgress = (done: number) => {
      if (done === 1) controller.abort();
    };
    expect(await exportFigures(options({ signal: controller.signal, onProgress }), compose, sink, noPause)).toBe(false);
    expect(log).toEqual(['dialog Hemograma - Lote_ 1_2 - imágenes.zip zip', `compose ${FIELD.id}`, 'encode 2x1']);
    expect(sink.written.size).toBe(0);
  });

  it('passes a failed encoding on and writes nothing', async () => {
    const sink = backend('/tmp/figuras.zip');
    sink.encode = async () => {
      throw new Error('Tamaño de figura inválido: 0 × 1');
    };
    await expect(exportFigures(options(), compose, sink, noPause)).rejects.toThrow('Tamaño de figura inválido');
    expect(sink.written.size).toBe(0);
  });
});
