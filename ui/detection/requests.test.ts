import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Label, Mark, Project, TrainingImage } from '../project/types';
import {
  EMPTY_CANVAS_TEXT,
  NOT_JPEG_TEXT,
  buildDetectionRequest,
  buildPromptPreview,
  buildPromptSections,
  canvasToJpegDataUrl,
  chooseExampleMarkIds,
  collectExampleCrops,
  cropExample,
  describeTile,
  displayForAI,
  encodeImageForAI,
  encodeTileForAI,
  exampleCropGeometry,
  pickExamples,
  splitDataUrl,
} from './requests';
import { addFakeImage, canvases, createFakeCanvas, decodes, encodedInfo, encoder, imagePins, fakeRequestImagePool, resetFakes, unpinnedDraws } from './testImages';
import { prepareStoredImages, releaseStoredImages, setRequestImagePool } from './requestImages';

vi.mock('../images/imageCache', async () => (await import('./testImages')).imageCacheMock);
vi.mock('../images/importImages', async () => (await import('./testImages')).importImagesMock);

beforeEach(() => {
  resetFakes();
  setRequestImagePool(fakeRequestImagePool());
});

const LABELS: Label[] = [
  { id: 'l_a', name: 'Linfocito', description: '  núcleo grande  ', color: '#ef4444' },
  { id: 'l_b', name: 'Neutrófilo', description: '   ', color: '#22c55e' },
];

function mark(id: string, labelId: string, x = 0.1, y = 0.1, w = 0.1, h = 0.1): Mark {
  return { id, labelId, shape: 'ellipse', x, y, w, h };
}

function training(id: string, marks: Mark[], width = 1000, height = 1000): TrainingImage {
  return { id, name: `${id}.png`, width, height, addedAt: 0, marks };
}

function project(overrides: Partial<Project> = {}): Project {
  return {
    id: 'p_1',
    name: 'P',
    description: '',
    provider: 'gemini',
    model: 'gemini-3.8-flash',
    createdAt: 0,
    updatedAt: 0,
    labels: LABELS,
    trainingImages: [],
    prompt: { about: 'Sangre periférica', rules: 'Contar todo', versions: [] },
    analyses: [],
    schemaVersion: 1,
    ...overrides,
  };
}

describe('example crop geometry', () => {
  // Marks in pixels on a 1000 x 1000 image.
  it.each([
    ['10 x 10 px grows 4 times', 100, 100, 10, 10, 15, 15, 60, 60],
    ['40 x 20 px grows to 96 px', 100, 100, 40, 20, 60, 30, 96, 48],
    ['400 x 200 px shrinks to 160 px', 100, 100, 400, 200, 600, 300, 160, 80],
    ['a corner mark loses its outer margin', 0, 0, 40, 40, 50, 50, 96, 96],
    ['120 x 60 px stays between 96 and 160', 100, 100, 80, 40, 120, 60, 120, 60],
  ])('%s', (_name, x, y, w, h, sw, sh, width, height) => {
    const g = exampleCropGeometry({ x: x / 1000, y: y / 1000, w: w / 1000, h: h / 1000 }, 1000, 1000);
    expect(g).not.toBeNull();
    expect(g!.sw).toBeCloseTo(sw, 6);
    expect(g!.sh).toBeCloseTo(sh, 6);
    expect([g!.width, g!.height]).toEqual([width, height]);
  });

  it('starts the corner crop at the image border', () => {
    const g = exampleCropGeometry({ x: 0, y: 0, w: 0.04, h: 0.04 }, 1000, 1000)!;
    expect([g.sx, g.sy]).toEqual([0, 0]);
  });

  it('never makes a canvas side of 0 px', () => {
    // A hair-thin mark: 0.2 px wide, 1000 px high. Scaled to 160 px on its
    // long side its width would round to 0.
    const g = exampleCropGeometry({ x: 0.5, y: 0, w: 0.0002, h: 1 }, 1000, 1000)!;
    expect(g.width).toBeGreaterThanOrEqual(1);
    expect(g.height).toBe(160);
    expect(g.sw).toBeGreaterThanOrEqual(1);
    expect(g.sx + g.sw).toBeLessThanOrEqual(1000);
  });

  it.each([
    ['wholly right of the image', { x: 1.2, y: 0.1, w: 0.1, h: 0.1 }],
    ['wholly above the image', { x: 0.1, y: -0.5, w: 0.1, h: 0.1 }],
    ['not a number', { x: Number.NaN, y: 0.1, w: 0.1, h: 0.1 }],
  ])('leaves out a mark %s', (_name, box) => {
    expect(exampleCropGeometry(box, 1000, 1000)).toBeNull();
  });
});

describe('choosing examples', () => {
  it('takes the first mark of every image before any second mark', () => {
    const images = [
      training('img_1', [mark('m_11', 'l_a'), mark('m_12', 'l_a'), mark('m_13', 'l_a'), mark('m_14', 'l_a')]),
      training('img_2', [mark('m_21', 'l_a')]),
      training('img_3', [mark('m_31', 'l_a'), mark('m_32', 'l_a'), mark('m_33', 'l_a')]),
    ];
    const entries = images.flatMap((image) => image.marks.map((m) => ({ image, mark: m })));
    expect(pickExamples(entries).map((e) => e.mark.id)).toEqual(['m_11', 'm_21', 'm_31', 'm_12', 'm_32']);
    expect(pickExamples(entries, 2).map((e) => e.mark.id)).toEqual(['m_11', 'm_21']);
    expect(pickExamples([])).toEqual([]);
  });

  it('lists the chosen mark ids label by label', () => {
    const p = project({
      trainingImages: [
        training('img_1', [mark('m_1', 'l_b'), mark('m_2', 'l_a'), mark('m_3', 'l_gone')]),
        training('img_2', [mark('m_4', 'l_a')]),
      ],
    });
    expect(chooseExampleMarkIds(p)).toEqual(['m_2', 'm_4', 'm_1']);
  });
});

describe('prompt texts', () => {
  it('writes "(sin completar)" for empty texts and lists labels with trimmed descriptions', () => {
    const { intro, labelsSection, task } = buildPromptSections('  ', '', LABELS);
    expect(intro).toBe(
      [
        'Sos un asistente de análisis de imágenes de microscopía para un laboratorio. Tu tarea es detectar, clasificar y contar células.',
        '',
        '## De qué se trata',
        '(sin completar)',
        '',
        '## Lógica y reglas',
        '(sin completar)',
      ].join('\n'),
    );
    expect(labelsSection).toBe('## Etiquetas posibles\n- «Linfocito»: núcleo grande\n- «Neutrófilo»');
    expect(task.split('\n')).toHaveLength(9);
    expect(task).toContain('{"detections":[{"label":"<nombre exacto>","box_2d":[ymin,xmin,ymax,xmax],"shape":"ellipse","confidence":0.0}]}');
  });

  it('previews the prompt with the number of example crops per label', () => {
    const p = project({
      trainingImages: [training('img_1', Array.from({ length: 7 }, (_, i) => mark(`m_${i}`, 'l_a')))],
      labels: [...LABELS, { id: 'l_c', name: 'Eosinófilo', description: '', color: '#3b82f6' }],
    });
    p.trainingImages[0].marks.push(mark('m_x', 'l_c'));
    const preview = buildPromptPreview(p, 'Sobre', 'Reglas').split('\n');
    expect(preview).toContain('Sobre');
    expect(preview).toContain('Ejemplos de «Linfocito»: [5 recortes de imagen]');
    expect(preview).toContain('Ejemplos de «Neutrófilo»: (sin ejemplos)');
    expect(preview).toContain('Ejemplos de «Eosinófilo»: [1 recorte de imagen]');
    expect(preview[preview.length - 1]).toBe('[Imagen a analizar]');
    expect(buildPromptPreview(p)).toContain('Sangre periférica');
  });

  it.each([
    [
      'top-left tile of a 2 x 2 grid',
      { x: 0, y: 0, w: 1536, h: 1536, number: 1, count: 4, imageW: 3000, imageH: 3000 },
      'La imagen a analizar es el mosaico 1 de 4 de una foto más grande, a resolución completa. Las coordenadas van relativas a este mosaico. ' +
        'Los bordes derecho, inferior son costuras con otros mosaicos: ahí reportá también las células cortadas (se resuelven después con los vecinos). ' +
        'Los bordes superior, izquierdo son el borde real de la foto: ahí aplicá las reglas sobre células cortadas por el borde.',
    ],
    [
      'middle tile of a 3 x 3 grid',
      { x: 1232, y: 1232, w: 1536, h: 1536, number: 5, count: 9, imageW: 4000, imageH: 4000 },
      'La imagen a analizar es el mosaico 5 de 9 de una foto más grande, a resolución completa. Las coordenadas van relativas a este mosaico. ' +
        'Los bordes superior, derecho, inferior, izquierdo son costuras con otros mosaicos: ahí reportá también las células cortadas (se resuelven después con los vecinos). ',
    ],
  ])('describes the %s', (_name, note, text) => {
    expect(describeTile(note)).toBe(text);
  });
});

describe('encoding for the AI', () => {
  it('splits data URLs', () => {
    expect(splitDataUrl('data:image/jpeg;base64,/9j/AAA=')).toEqual({ mime: 'image/jpeg', base64: '/9j/AAA=' });
    expect(splitDataUrl('data:image/png;base64,a,b')).toEqual({ mime: 'image/png', base64: 'a,b' });
  });

  it('refuses a canvas that answered PNG instead of JPEG, and an empty one', () => {
    const canvas = createFakeCanvas(10, 10) as unknown as HTMLCanvasElement;
    expect(canvasToJpegDataUrl(canvas, 0.9)).toMatch(/^data:image\/jpeg;base64,\/9j\//);
    encoder.jpeg = false;
    expect(() => canvasToJpegDataUrl(canvas, 0.9)).toThrow(NOT_JPEG_TEXT);
    encoder.jpeg = true;
    expect(() => canvasToJpegDataUrl(createFakeCanvas(0, 10) as unknown as HTMLCanvasElement, 0.9)).toThrow(EMPTY_CANVAS_TEXT);
  });

  it.each([
    [3000, 2000, 1536, 1024],
    [800, 600, 800, 600],
    [1000, 5000, 307, 1536],
  ])('sends a %i x %i image as %i x %i JPEG', async (w, h, sw, sh) => {
    addFakeImage('p_1', 'img_1', w, h);
    const sent = await encodeImageForAI('p_1', 'img_1');
    expect(sent.mime).toBe('image/jpeg');
    expect(encodedInfo(sent.base64)).toEqual({ w: sw, h: sh, q: 0.92 });
    const draw = canvases[0].calls.find((c) => c.op === 'drawImage')!;
    expect(draw.args).toEqual(['p_1/img_1', 0, 0, w, h, 0, 0, sw, sh]);
    expect(canvases[0].calls).toContainEqual({ op: 'set imageSmoothingQuality', args: ['high'] });
  });

  it('sends a tile of the full-resolution image, reduced to 1536 px', async () => {
    addFakeImage('p_1', 'img_1', 4000, 4000);
    const sent = await encodeTileForAI('p_1', 'img_1', { x: 1232, y: 2464, w: 2048, h: 1536 });
    expect(encodedInfo(sent.base64)).toEqual({ w: 1536, h: 1152, q: 0.92 });
    expect(canvases[0].calls.find((c) => c.op === 'drawImage')!.args).toEqual(['p_1/img_1', 1232, 2464, 2048, 1536, 0, 0, 1536, 1152]);
  });

  it('fails clearly when the web view cannot write JPEG', async () => {
    addFakeImage('p_1', 'img_1', 100, 100);
    encoder.jpeg = false;
    await expect(encodeImageForAI('p_1', 'img_1')).rejects.toThrow(NOT_JPEG_TEXT);
  });

  it('applies display adjustments only when they are not neutral', async () => {
    addFakeImage('p_1', 'img_1', 100, 100);
    const inverted = { channels: [], lut: null, invert: true, applyToAI: true };
    await encodeImageForAI('p_1', 'img_1', 1536, inverted);
    expect(canvases[0].calls.map((c) => c.op)).toContain('putImageData');
    await encodeImageForAI('p_1', 'img_1', 1536, { ...inverted, invert: false });
    expect(canvases[1].calls.map((c) => c.op)).not.toContain('putImageData');
    expect(displayForAI({ display: { ...inverted, applyToAI: false } })).toBeUndefined();
    expect(displayForAI({ display: inverted })).toBe(inverted);
  });

  it('crops a hand-marked cell as JPEG of quality 0.9', async () => {
    addFakeImage('p_1', 'img_t', 1000, 1000);
    const url = await cropExample('p_1', 'img_t', { x: 0.1, y: 0.1, w: 0.01, h: 0.01 });
    expect(encodedInfo(splitDataUrl(url).base64)).toEqual({ w: 60, h: 60, q: 0.9 });
  });

  it('holds the stored image in the cache while drawing it, and lets go after, failed or not', async () => {
    addFakeImage('p_1', 'img_1', 400, 300);
    addFakeImage('p_1', 'img_empty', 0, 0);
    await encodeImageForAI('p_1', 'img_1');
    await encodeTileForAI('p_1', 'img_1', { x: 0, y: 0, w: 200, h: 150 });
    await cropExample('p_1', 'img_1', { x: 0.1, y: 0.1, w: 0.1, h: 0.1 });
    expect(canvases.map((c) => c.calls.filter((x) => x.op === 'drawImage').length)).toEqual([1, 1, 1]);
    expect(unpinnedDraws).toEqual([]);
    await expect(encodeImageForAI('p_1', 'img_empty')).rejects.toThrow(EMPTY_CANVAS_TEXT);
    await expect(cropExample('p_1', 'img_1', { x: 2, y: 2, w: 0.1, h: 0.1 })).rejects.toThrow('La marca no cae dentro de la imagen.');
    encoder.jpeg = false;
    await expect(encodeTileForAI('p_1', 'img_1', { x: 0, y: 0, w: 10, h: 10 })).rejects.toThrow(NOT_JPEG_TEXT);
    expect([...imagePins]).toEqual([]);
  });
});

describe('images made ahead', () => {
  it('takes an image made ahead instead of making it again, and makes it anew once taken', async () => {
    addFakeImage('p_1', 'img_1', 4000, 4000);
    const inverted = { channels: [], lut: null, invert: true, applyToAI: true };
    const tile = { x: 1232, y: 0, w: 1536, h: 1536 };
    prepareStoredImages('p_1', 'img_1', [{ kind: 'tile', tile, longest: 1536 }], inverted);
    await new Promise((r) => setTimeout(r, 0));
    expect(canvases).toHaveLength(1);
    // Asked with other display settings, it is another image.
    await encodeTileForAI('p_1', 'img_1', tile, 1536, null);
    expect(canvases).toHaveLength(2);
    const sent = await encodeTileForAI('p_1', 'img_1', { ...tile, number: 2, count: 9 } as typeof tile, 1536, inverted);
    expect(encodedInfo(sent.base64)).toEqual({ w: 1536, h: 1536, q: 0.92 });
    expect(canvases).toHaveLength(2);
    expect(canvases[0].calls.map((c) => c.op)).toContain('putImageData');
    await encodeTileForAI('p_1', 'img_1', tile, 1536, inverted);
    expect(canvases).toHaveLength(3);
    expect(decodes).toEqual(['p_1/img_1']);
  });

  it('lets go of images made ahead when asked, and reports a failure to whoever takes the image', async () => {
    addFakeImage('p_1', 'img_1', 100, 100);
    prepareStoredImages('p_1', 'img_1', [{ kind: 'whole', longest: 1536 }, { kind: 'crop', mark: { x: 2, y: 2, w: 0.1, h: 0.1 }, pad: 0.25, max: 160 }]);
    await expect(cropExample('p_1', 'img_1', { x: 2, y: 2, w: 0.1, h: 0.1 })).rejects.toThrow('La marca no cae dentro de la imagen.');
    releaseStoredImages();
    await encodeImageForAI('p_1', 'img_1');
    expect(canvases).toHaveLength(2);
    expect(decodes).toEqual(['p_1/img_1', 'p_1/img_1']);
    expect([...imagePins]).toEqual([]);
  });
});

describe('collecting example crops', () => {
  function withExamples(): Project {
    addFakeImage('p_1', 'img_1', 1000, 1000);
    addFakeImage('p_1', 'img_2', 1000, 1000);
    return project({
      trainingImages: [
        training('img_1', [mark('m_1', 'l_a'), mark('m_2', 'l_a'), mark('m_3', 'l_b', 2, 2)]),
        training('img_2', [mark('m_4', 'l_a')]),
        training('img_missing', [mark('m_5', 'l_b')]),
      ],
    });
  }

  it('gives one entry per label and skips crops that cannot be made', async () => {
    const crops = await collectExampleCrops(withExamples());
    expect(crops.map((c) => [c.labelId, c.crops.length])).toEqual([
      ['l_a', 3],
      ['l_b', 0],
    ]);
    expect(crops[0].crops[0].mime).toBe('image/jpeg');
  });

  it('follows frozen mark ids in their order; deleted or relabelled marks give nothing', async () => {
    const p = withExamples();
    p.trainingImages[0].marks = p.trainingImages[0].marks.filter((m) => m.id !== 'm_2');
    p.trainingImages[1].marks[0].labelId = 'l_b';
    const crops = await collectExampleCrops(p, ['m_4', 'm_2', 'm_1']);
    expect(crops.map((c) => c.crops.length)).toEqual([1, 1]);
  });

  it('decodes each training image once for all its crops', async () => {
    await collectExampleCrops(withExamples());
    expect(decodes.sort()).toEqual(['p_1/img_1', 'p_1/img_2']);
  });

  it('crops with the display settings when they apply to the AI', async () => {
    const p = withExamples();
    p.display = { channels: [], lut: null, invert: true, applyToAI: true };
    await collectExampleCrops(p, ['m_1']);
    expect(canvases[0].calls.map((c) => c.op)).toContain('putImageData');
  });
});

describe('detection request', () => {
  const crops = [
    { labelId: 'l_a', crops: [{ mime: 'image/jpeg', base64: 'AAA' }, { mime: 'image/jpeg', base64: 'BBB' }] },
    { labelId: 'l_b', crops: [] },
    { labelId: 'l_gone', crops: [{ mime: 'image/jpeg', base64: 'CCC' }] },
  ];

  it('puts prompt, examples, task and the whole image in order', async () => {
    addFakeImage('p_1', 'img_1', 3000, 2000);
    const parts = await buildDetectionRequest(project(), 'img_1', 'Sobre', 'Reglas', LABELS, crops);
    const sections = buildPromptSections('Sobre', 'Reglas', LABELS);
    expect(parts.map((p) => (p.kind === 'text' ? p.text : `[${p.kind}]`))).toEqual([
      `${sections.intro}\n\n${sections.labelsSection}`,
      '## Ejemplos marcados a mano\nRecortes de células que el usuario etiquetó, agrupados por etiqueta:',
      'Ejemplos de «Linfocito»:',
      '[image]',
      '[image]',
      sections.task,
      'Imagen a analizar:',
      '[image]',
    ]);
    const image = parts[parts.length - 1];
    expect(image.kind === 'image' && encodedInfo(image.base64)).toEqual({ w: 1536, h: 1024, q: 0.92 });
  });

  it('leaves out the examples block when no label has crops, and sends a tile with its note', async () => {
    addFakeImage('p_1', 'img_1', 3000, 3000);
    const note = { x: 1464, y: 0, w: 1536, h: 1536, number: 2, count: 4, imageW: 3000, imageH: 3000 };
    const parts = await buildDetectionRequest(project(), 'img_1', '', '', LABELS, [{ labelId: 'l_a', crops: [] }], note);
    const texts = parts.filter((p) => p.kind === 'text').map((p) => (p.kind === 'text' ? p.text : ''));
    expect(texts.some((t) => t.startsWith('## Ejemplos'))).toBe(false);
    expect(texts[2]).toBe(describeTile(note));
    expect(canvases[0].calls.find((c) => c.op === 'drawImage')!.args.slice(1, 5)).toEqual([1464, 0, 1536, 1536]);
  });

  it('sends a single-tile image whole and without a tile note', async () => {
    addFakeImage('p_1', 'img_1', 800, 600);
    const note = { x: 0, y: 0, w: 800, h: 600, number: 1, count: 1, imageW: 800, imageH: 600 };
    const parts = await buildDetectionRequest(project(), 'img_1', '', '', LABELS, [], note);
    expect(parts).toHaveLength(4);
  });

  it('rejects when the image to analyse cannot be read', async () => {
    await expect(buildDetectionRequest(project(), 'img_none', '', '', LABELS, [])).rejects.toThrow('No se encontró la imagen');
  });
});
