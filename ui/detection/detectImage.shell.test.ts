// Cloud detection in the desktop shell, through the real provider client and
// request assembly down to the bridge: what the page turns into text for
// each call stays a few kilobytes whatever the picture, since the backend
// makes the images and the request names them.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Label, Project } from '../project/types';
import { newProject } from '../project/model';
import { buildRunContext, detectImageCloud } from './detectImage';

const shell = vi.hoisted(() => ({ calls: [] as { name: string; args: Record<string, unknown> }[], made: 0 }));

vi.mock('../shell/bridge', () => ({
  shellPresent: () => true,
  listen: async () => () => undefined,
  dialog: {},
  setWindowTheme: async () => undefined,
  invoke: async (name: string, args: Record<string, unknown> = {}) => {
    shell.calls.push({ name, args });
    if (name === 'request_image') {
      shell.made += 1;
      return `quorvel-request-image:${JSON.stringify({ image: args.image, spec: args.spec, n: shell.made })}`;
    }
    if (name === 'provider_request') {
      const text = JSON.stringify([{ label: 'Viva', box_2d: [100, 100, 160, 160], confidence: 0.9 }]);
      return {
        candidates: [{ content: { role: 'model', parts: [{ text }] }, finishReason: 'STOP' }],
        usageMetadata: { promptTokenCount: 2600, candidatesTokenCount: 60 },
        modelVersion: 'gemini-2.5-flash',
      };
    }
    if (name === 'drop_request_images') return null;
    throw `sin respuesta para ${name}`;
  },
}));

const LABELS: Label[] = [
  { id: 'l_viva', name: 'Viva', description: 'Núcleo redondo', color: '#22c55e' },
  { id: 'l_muerta', name: 'Muerta', description: 'Núcleo condensado', color: '#ef4444' },
];

function project(size: number): Project {
  const marks = [0, 1, 2, 3].map((j) => ({ id: `m_${j}`, labelId: LABELS[j % 2].id, shape: 'ellipse' as const, x: 0.1 + 0.2 * j, y: 0.2, w: 0.01, h: 0.01 }));
  return {
    ...newProject({ name: 'P', description: '', provider: 'gemini', model: 'gemini-2.5-flash' }, 1),
    id: 'p_1',
    labels: LABELS,
    trainingImages: [{ id: 'img_t', name: 't.tif', width: size, height: size, addedAt: 1, marks }],
    tiling: { mode: 'auto', tileSize: 1536, overlap: 0.15 },
    analyses: [{ id: 'a_1', name: 'A', createdAt: 1, status: 'draft', images: [{ id: 'img_1', name: 'pozo A01.tif', width: size, height: size, status: 'pending', detections: [] }] }],
  };
}

beforeEach(() => {
  shell.calls.length = 0;
  shell.made = 0;
});

describe('cloud detection in the desktop shell', () => {
  it.each([1024, 4096, 8192])('sends each call of a %i px picture as a few kilobytes that name its images', async (size) => {
    const p = project(size);
    const ctx = await buildRunContext(p, 'Viabilidad', 'Contá cada célula', 'cloud', { projectsDir: '/proyectos', local: { python: 'python3', model: 'cyto3', diameter: 0, useGpu: false } });
    const result = await detectImageCloud(ctx, 'img_1');

    const sent = shell.calls.filter((c) => c.name === 'provider_request');
    expect(sent).toHaveLength(result.tiles!);
    expect(result.detections.length).toBeGreaterThan(0);
    for (const call of sent) {
      const body = call.args.body as { contents: { parts: { inline_data?: { data: string } }[] }[] };
      const images = body.contents[0].parts.flatMap((part) => (part.inline_data ? [part.inline_data.data] : []));
      // The example crops and the picture or tile, each named, none carried.
      expect(images).toHaveLength(5);
      for (const data of images) expect(data).toMatch(/^quorvel-request-image:/);
      expect(JSON.stringify(call.args).length).toBeLessThan(16_000);
    }
  });
});
