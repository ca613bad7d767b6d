import { describe, expect, it, vi } from 'vitest';
import { newProject } from '../project/model';
import type { Analysis, AnalysisImage, Detection, Project } from '../project/types';
import { sendImageToTraining, sentText, type SendHost } from './sendToTraining';

function det(id: string, labelId: string, extra: Partial<Detection> = {}): Detection {
  return { id, shape: 'ellipse', x: 0.1, y: 0.1, w: 0.2, h: 0.2, labelId, source: 'ai', ...extra };
}

function image(detections: Detection[]): AnalysisImage {
  return { id: 'img_a', name: 'pozo A1.png', width: 640, height: 480, status: 'done', detections, format: 'png', well: 'A1' };
}

function project(img: AnalysisImage, locked = false): Project {
  const analysis: Analysis = {
    id: 'a_1',
    name: 'Lote',
    createdAt: 0,
    status: 'done',
    images: [img],
    labelsSnapshot: [{ id: 'l_old', name: 'Vieja', description: '', color: '#fff' }],
    ...(locked ? { locked: { at: 1, by: 'ana@lab.ar' } } : {}),
  };
  return {
    ...newProject({ name: 'P', description: '', provider: 'gemini', model: 'm' }, 1),
    id: 'p_1',
    labels: [
      { id: 'l_a', name: 'Viva', description: '', color: '#0f0' },
      { id: 'l_b', name: 'Muerta', description: '', color: '#f00' },
    ],
    analyses: [analysis],
  };
}

function host(start: Project, copy: SendHost['copyImage'] = async () => {}) {
  let current: Project | null = start;
  let n = 0;
  const h: SendHost & { current(): Project | null } = {
    project: () => current,
    updateProject: (fn) => {
      if (current) current = fn(current);
    },
    projectsDir: () => '/datos',
    copyImage: vi.fn(copy),
    makeId: (prefix) => `${prefix}${++n}`,
    now: () => 777,
    current: () => current,
  };
  return h;
}

describe('sendImageToTraining', () => {
  it('copies the stored image and adds a training image with the live marks of project labels', async () => {
    const img = image([det('d_1', 'l_a'), det('d_2', 'l_old'), det('d_3', 'l_b', { deleted: true }), det('d_4', 'l_b', { shape: 'rect', source: 'manual' })]);
    const h = host(project(img, true));
    const outcome = await sendImageToTraining(h, 'a_1', 'img_a');
    expect(outcome).toEqual({ ok: true, trainingImageId: 'img_1', marks: 2 });
    expect(h.copyImage).toHaveBeenCalledWith('/datos', 'p_1', 'img_a', 'p_1', 'img_1');
    const p = h.current()!;
    expect(p.trainingImages).toEqual([
      {
        id: 'img_1',
        name: 'pozo A1.png',
        width: 640,
        height: 480,
        addedAt: 777,
        fromAnalysisId: 'a_1',
        marks: [
          { id: 'm_2', shape: 'ellipse', x: 0.1, y: 0.1, w: 0.2, h: 0.2, labelId: 'l_a' },
          { id: 'm_3', shape: 'rect', x: 0.1, y: 0.1, w: 0.2, h: 0.2, labelId: 'l_b' },
        ],
      },
    ]);
    const sent = p.analyses[0].images[0];
    expect(sent.sentToTraining).toBe(true);
    expect(sent.detections).toBe(img.detections);
    expect(p.analyses[0].audit).toBeUndefined();
    expect(sentText(sent.name, 2)).toBe('«pozo A1.png» se agregó a entrenamiento con 2 marcas');
    expect(sentText(sent.name, 1)).toBe('«pozo A1.png» se agregó a entrenamiento con 1 marca');
  });

  it('leaves the project unchanged when the copy fails, with the error text', async () => {
    const start = project(image([det('d_1', 'l_a')]));
    const h = host(start, async () => {
      throw 'La imagen no existe';
    });
    expect(await sendImageToTraining(h, 'a_1', 'img_a')).toEqual({ ok: false, error: 'La imagen no existe' });
    expect(h.current()).toBe(start);
    const h2 = host(start, async () => {
      throw new TypeError('falló');
    });
    expect(await sendImageToTraining(h2, 'a_1', 'img_a')).toEqual({ ok: false, error: 'TypeError: falló' });
  });

  it('takes the image as it is when the copy answers, and skips a project swapped meanwhile', async () => {
    const start = project(image([det('d_1', 'l_a')]));
    const h: ReturnType<typeof host> = host(start, async () => {
      h.updateProject((p) => ({
        ...p,
        analyses: p.analyses.map((a) => ({ ...a, images: a.images.map((i) => ({ ...i, detections: [...i.detections, det('d_9', 'l_b')] })) })),
      }));
    });
    const outcome = await sendImageToTraining(h, 'a_1', 'img_a');
    expect(outcome).toMatchObject({ ok: true, marks: 2 });

    const other = host(start, async () => {
      other.updateProject((p) => ({ ...p, id: 'p_2' }));
    });
    const swapped = await sendImageToTraining(other, 'a_1', 'img_a');
    expect(swapped.ok).toBe(false);
    expect(other.current()!.trainingImages).toEqual([]);
  });
});
