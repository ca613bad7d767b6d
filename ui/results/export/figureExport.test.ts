// @vitest-environment node
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { exportFigures, FIGURE_PIECE_BYTES, type AnnotationExportOptions, type FigureBackend, type FigureEncoder, type FigureMaking } from './annotations';
import { FIELD, LABELS, SECOND } from './exportFixtures';
import { FigureWorkerError, type FigureWork } from './figurePool';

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

/** PNG sizes of the fake figures: the middle one takes two pieces and a bit. */
const PNG_SIZE: Record<string, number> = { [FIELD.id]: 10, [SECOND.id]: 2 * FIGURE_PIECE_BYTES + 5, img_3: 7 };

/**
 * An encoder of `size` workers whose figures end when the test says, in any
 * order; each PNG is the image id's length repeated.
 */
function making(size = 2) {
  const jobs: { id: string; end: () => void; fail: (why: unknown) => void; signal?: AbortSignal }[] = [];
  let closed = false;
  const encoder: FigureEncoder = {
    size,
    encode: (work: FigureWork, signal) =>
      new Promise((resolve, reject) => {
        const id = (work.picture as Blob & { id: string }).id;
        log.push(`encode ${id}`);
        const job = {
          id,
          signal,
          end: () => resolve(new Uint8Array(PNG_SIZE[id]).fill(id.length)),
          fail: reject,
        };
        signal?.addEventListener('abort', () => reject(new Error('cancelada')));
        jobs.push(job);
      }),
    close: () => {
      closed = true;
    },
  };
  const make: FigureMaking = {
    prepare: async (projectId, image) => {
      log.push(`prepare ${projectId} ${image.id}`);
      return { picture: Object.assign(new Blob([]), { id: image.id }), outlines: [], legend: null };
    },
    encoder: () => encoder,
  };
  const job = async (id: string) => {
    for (let i = 0; i < 20 && !jobs.some((j) => j.id === id); i++) await new Promise((r) => setTimeout(r, 0));
    const found = jobs.find((j) => j.id === id);
    if (!found) throw new Error(`no job ${id}`);
    return found;
  };
  return { make, job, closed: () => closed };
}

function backend(path: string | null): FigureBackend & { written: Map<string, string> } {
  const written = new Map<string, string>();
  const ids = new Map<string, string>();
  return {
    written,
    pickPath: async (name, extension, title) => {
      log.push(`dialog ${name} ${extension} «${title}»`);
      return path;
    },
    sendPiece: async (id, piece, offset, total) => {
      if (!ids.has(id)) ids.set(id, `f${ids.size + 1}`);
      log.push(`piece ${ids.get(id)} ${offset}+${piece.length}/${total} [${piece[0]}]`);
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
  it('asks where to save first, starts the largest figures first, sends each PNG in pieces once done and lists them in the images order', async () => {
    const progress: string[] = [];
    const sink = backend('/tmp/figuras.zip');
    const fake = making(2);
    const run = exportFigures(options({ onProgress: (done, total) => progress.push(`${done}/${total}`) }), sink, fake.make);
    // The second (smallest) figure ends first: it is sent first.
    (await fake.job(SECOND.id)).end();
    await new Promise((r) => setTimeout(r, 0));
    (await fake.job(FIELD.id)).end();
    (await fake.job('img_3')).end();
    expect(await run).toBe(true);
    const P = FIGURE_PIECE_BYTES;
    expect(log.filter((l) => !l.startsWith('prepare') && !l.startsWith('encode'))).toEqual([
      'dialog Hemograma - Lote_ 1_2 - imágenes.zip zip «Exportar imágenes con detecciones»',
      `piece f1 0+${P}/${2 * P + 5} [${SECOND.id.length}]`,
      `piece f1 ${P}+${P}/${2 * P + 5} [${SECOND.id.length}]`,
      `piece f1 ${2 * P}+5/${2 * P + 5} [${SECOND.id.length}]`,
      `piece f2 0+10/10 [${FIELD.id.length}]`,
      'piece f3 0+7/7 [5]',
      'save /tmp/figuras.zip zip',
    ]);
    // Three figures asked for at once with two workers (one more than they
    // hold), the largest first.
    expect(log.slice(1, 4)).toEqual([`prepare p_1 ${FIELD.id}`, 'prepare p_1 img_3', `prepare p_1 ${SECOND.id}`]);
    expect(progress).toEqual(['0/3', '1/3', '2/3', '3/3']);
    expect(sink.written.get('/tmp/figuras.zip')).toBe('f2=campo 1_detecciones.png|f1=campo 2_detecciones.png|f3=tercera_detecciones.png');
    expect(fake.closed()).toBe(true);
  });

  it('never has two large mosaics under way at once', async () => {
    const mosaic = (id: string) => ({ ...SECOND, id, name: `${id}.png`, width: 4096, height: 4096 });
    PNG_SIZE.m_1 = PNG_SIZE.m_2 = 3;
    const sink = backend('/tmp/figuras.zip');
    const fake = making(3);
    const run = exportFigures(options({ images: [SECOND, mosaic('m_1'), mosaic('m_2')] }), sink, fake.make);
    // The first mosaic goes alone; the second waits for it, and the field
    // waits its turn behind it.
    (await fake.job('m_1')).end();
    await fake.job('m_2');
    expect(log.filter((l) => l.startsWith('prepare') || l.startsWith('piece'))).toEqual(['prepare p_1 m_1', 'piece f1 0+3/3 [3]', 'prepare p_1 m_2', `prepare p_1 ${SECOND.id}`]);
    (await fake.job(SECOND.id)).end();
    (await fake.job('m_2')).end();
    expect(await run).toBe(true);
    expect(sink.written.get('/tmp/figuras.zip')).toBe('f2=campo 2_detecciones.png|f1=m_1_detecciones.png|f3=m_2_detecciones.png');
  });

  it('writes a single figure as one PNG', async () => {
    const sink = backend('/tmp/una.png');
    const fake = making();
    const run = exportFigures(options({ images: [SECOND] }), sink, fake.make);
    (await fake.job(SECOND.id)).end();
    expect(await run).toBe(true);
    expect(log[0]).toMatch(/^dialog campo 2_detecciones\.png png «Exportar imágenes con detecciones»$/);
    expect(log.slice(-1)).toEqual(['save /tmp/una.png png']);
  });

  it('prepares nothing when the dialog is cancelled', async () => {
    const sink = backend(null);
    expect(await exportFigures(options(), sink, making().make)).toBe(false);
    expect(log).toHaveLength(1);
    expect(sink.written.size).toBe(0);
  });

  it('stops inside a figure when cancelled, saves nothing and drops what was sent', async () => {
    const controller = new AbortController();
    const sink = backend('/tmp/figuras.zip');
    const fake = making();
    const run = exportFigures(options({ signal: controller.signal }), sink, fake.make);
    (await fake.job(FIELD.id)).end();
    const second = await fake.job(SECOND.id);
    await new Promise((r) => setTimeout(r, 0));
    controller.abort();
    expect(await run).toBe(false);
    expect(second.signal?.aborted).toBe(true);
    expect(log.filter((l) => l.startsWith('piece') || l.startsWith('discard') || l.startsWith('save'))).toEqual([
      `piece f1 0+10/10 [${FIELD.id.length}]`,
      'discard f1',
    ]);
    expect(fake.closed()).toBe(true);
  });

  it('names the figure whose worker failed, in Spanish, and saves nothing', async () => {
    const sink = backend('/tmp/figuras.zip');
    const fake = making();
    const run = exportFigures(options(), sink, fake.make);
    (await fake.job(FIELD.id)).end();
    (await fake.job(SECOND.id)).fail(new FigureWorkerError('The object is in an invalid state.'));
    await expect(run).rejects.toThrow('No se pudo generar la figura de «campo 2.png»: The object is in an invalid state.');
    expect(log.filter((l) => l.startsWith('discard') || l.startsWith('save'))).toEqual(['discard f1']);
    expect(fake.closed()).toBe(true);
  });

  it('passes a failed piece on, saves nothing and drops the figure', async () => {
    const sink = backend('/tmp/figuras.zip');
    sink.sendPiece = async () => {
      throw new Error('Parte de figura inválida: 9');
    };
    const fake = making();
    const run = exportFigures(options(), sink, fake.make);
    (await fake.job(FIELD.id)).end();
    await expect(run).rejects.toThrow('Parte de figura inválida: 9');
    expect(log.filter((l) => l.startsWith('discard') || l.startsWith('save'))).toEqual(['discard unsent']);
  });
});
