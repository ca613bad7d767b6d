// @vitest-environment node
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { exportFigures, type AnnotationExportOptions, type FigureBackend, type FigureSender } from './annotations';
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
/** Sends each figure as two bands of one row. */
const send: FigureSender = async (_projectId, image, _labels, sink) => {
  log.push(`compose ${image.id}`);
  await sink(new Uint8Array(8).fill(image.id.length), 0, 2, 2);
  await sink(new Uint8Array(8).fill(image.id.length), 1, 2, 2);
  return true;
};
function backend(path: string | null): FigureBackend & { written: Map<string, string> } {
  const written = new Map<string, string>();
  const ids = new Map<string, string>();
  return {
    written,
    pickPath: async (name, extension) => {
      log.push(`dialog ${name} ${extension}`);
      return path;
    },
    sendRows: async (id, rows, top, width, height) => {
      if (!ids.has(id)) ids.set(id, `f${ids.size + 1}`);
      log.push(`rows ${ids.get(id)} ${top} ${width}x${height} ${rows.length}`);
    },
    save: async (to, figures, zip) => {
      log.push(`save ${to} ${zip ? 'zip' : 'png'}`);
      written.set(to, figures.map((f) => `${ids.get(f.id)}=${f.name}`).join('|'));
    },
    discard: async (figures) => {
      log.push(`discard ${figures.map((id) => ids.get(id) ?? 'unsent').join(' ')}`);
    },
  };
}

beforeEach(() => {
  log = [];
});

describe('figure export in the desktop shell', () => {
  it('asks where to save before composing, sends each figure in bands with progress, then saves them in one ZIP', async () => {
    const progress: string[] = [];
    const sink = backend('/tmp/figuras.zip');
    const saved = await exportFigures(options({ onProgress: (done, total) => progress.push(`${done}/${total}`) }), send, sink);
    expect(saved).toBe(true);
    expect(log).toEqual([
      'dialog Hemograma - Lote_ 1_2 - imágenes.zip zip',
      `compose ${FIELD.id}`,
      'rows f1 0 2x2 8',
      'rows f1 1 2x2 8',
      `compose ${SECOND.id}`,
      'rows f2 0 2x2 8',
      'rows f2 1 2x2 8',
      'compose img_3',
      'rows f3 0 2x2 8',
      'rows f3 1 2x2 8',
      'save /tmp/figuras.zip zip',
    ]);
    expect(progress).toEqual(['0/3', '1/3', '2/3', '3/3']);
    expect(sink.written.get('/tmp/figuras.zip')).toBe(
      'f1=campo 1_detecciones.png|f2=campo 2_detecciones.png|f3=tercera_detecciones.png',
    );
  });

  it('writes a single figure as one PNG', async () => {
    const sink = backend('/tmp/una.png');
    expect(await exportFigures(options({ images: [SECOND] }), send, sink)).toBe(true);
    expect(log[0]).toMatch(/^dialog .*_detecciones\.png png$/);
    expect(log.slice(-1)).toEqual(['save /tmp/una.png png']);
  });

  it('composes nothing when the dialog is cancelled', async () => {
    const sink = backend(null);
    expect(await exportFigures(options(), send, sink)).toBe(false);
    expect(log).toHaveLength(1);
    expect(sink.written.size).toBe(0);
  });

  it('stops when cancelled, saves nothing and drops what was sent', async () => {
    const controller = new AbortController();
    const sink = backend('/tmp/figuras.zip');
    const onProgress = (done: number) => {
      if (done === 1) controller.abort();
    };
    expect(await exportFigures(options({ signal: controller.signal, onProgress }), send, sink)).toBe(false);
    expect(log.slice(1)).toEqual([`compose ${FIELD.id}`, 'rows f1 0 2x2 8', 'rows f1 1 2x2 8', 'discard f1']);
    expect(sink.written.size).toBe(0);
  });

  it('passes a failed band on, saves nothing and drops the figure', async () => {
    const sink = backend('/tmp/figuras.zip');
    sink.sendRows = async () => {
      throw new Error('Tamaño de figura inválido: 0 × 1');
    };
    await expect(exportFigures(options(), send, sink)).rejects.toThrow('Tamaño de figura inválido');
    expect(log.slice(1)).toEqual([`compose ${FIELD.id}`, 'discard unsent']);
    expect(sink.written.size).toBe(0);
  });
});
