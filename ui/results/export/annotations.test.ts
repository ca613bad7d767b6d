// @vitest-environment node
import fs from 'node:fs';
import path from 'node:path';
import { unzipSync } from 'fflate';
import { afterAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { buildAnnotationFile, exportAnnotations, exportDialogTitle, NO_IMAGES_TO_EXPORT, type AnnotationExportOptions, type FigureRenderer } from './annotations';
import { FIELD, LABELS, SECOND } from './exportFixtures';
import type { ExportImage } from './exportShapes';
import { imageJRois, ogrFeatures, scratchDir } from './readers/readers';

const saveFileAs = vi.hoisted(() => vi.fn());
vi.mock('../../shell/services', () => ({ saveFileAs, isDesktop: false }));

const scratch = scratchDir();
afterAll(() => scratch.remove());
beforeEach(() => saveFileAs.mockReset());

const project = { id: 'p_1', name: 'Hemograma' };
const options = (images: ExportImage[], extra: Partial<AnnotationExportOptions> = {}): AnnotationExportOptions => ({
  project,
  images,
  labels: LABELS,
  baseName: 'Hemograma - Lote: 1/2',
  objectType: 'detection',
  ...extra,
});
const fakePng: FigureRenderer = async (_projectId, image) => new TextEncoder().encode(`png:${image.id}`);

/** Entry names of a ZIP with their compression method (0 stored, 8 deflated). */
function zipMethods(bytes: Uint8Array): Record<string, number> {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const methods: Record<string, number> = {};
  for (let at = 0; at + 30 <= bytes.length && view.getUint32(at, true) === 0x04034b50; ) {
    const method = view.getUint16(at + 8, true);
    const size = view.getUint32(at + 18, true);
    const nameLength = view.getUint16(at + 26, true);
    const extraLength = view.getUint16(at + 28, true);
    methods[new TextDecoder().decode(bytes.subarray(at + 30, at + 30 + nameLength))] = method;
    at += 30 + nameLength + extraLength + size;
  }
  return methods;
}

function writeScratch(name: string, bytes: Uint8Array): string {
  const file = path.join(scratch.dir, name);
  fs.writeFileSync(file, bytes);
  return file;
}

describe('files of each kind', () => {
  it.each([
    ['coco', [FIELD], 'Hemograma - Lote_ 1_2 - COCO.json', 'json', 'application/json'],
    ['coco', [FIELD, SECOND], 'Hemograma - Lote_ 1_2 - COCO.json', 'json', 'application/json'],
    ['geojson', [FIELD], 'campo 1.geojson', 'geojson', 'application/geo+json'],
    ['geojson', [FIELD, SECOND], 'Hemograma - Lote_ 1_2 - GeoJSON.zip', 'zip', 'application/zip'],
    ['roi', [FIELD], 'campo 1 - RoiSet.zip', 'zip', 'application/zip'],
    ['roi', [FIELD, SECOND], 'Hemograma - Lote_ 1_2 - ROI.zip', 'zip', 'application/zip'],
    ['png', [FIELD], 'campo 1_detecciones.png', 'png', 'image/png'],
    ['png', [FIELD, SECOND], 'Hemograma - Lote_ 1_2 - imágenes.zip', 'zip', 'application/zip'],
  ] as const)('%s of %#', async (kind, images, name, extension, mime) => {
    const file = await buildAnnotationFile(kind, options([...images]), fakePng);
    expect({ name: file.name, extension: file.extension, mime: file.mime }).toEqual({ name, extension, mime });
  });

  it('describes a COCO file by the project and the base name as given', async () => {
    const file = await buildAnnotationFile('coco', options([FIELD]), fakePng);
    expect(JSON.parse(new TextDecoder().decode(file.bytes)).info.description).toBe('Hemograma · Hemograma - Lote: 1/2');
  });

  it('packs several GeoJSON files deflated, one per image, that GDAL opens inside the ZIP', async () => {
    const file = await buildAnnotationFile('geojson', options([FIELD, SECOND]), fakePng);
    expect(zipMethods(file.bytes)).toEqual({ 'campo 1.geojson': 8, 'campo 2.geojson': 8 });
    const zip = writeScratch('geo.zip', file.bytes);
    expect(ogrFeatures(`/vsizip/${zip}/campo 1.geojson`)).toHaveLength(3);
    expect(ogrFeatures(`/vsizip/${zip}/campo 2.geojson`).map((f) => f.fields.classification_name)).toEqual(['Macrófago']);
  });

  it('puts a single image ROI set at the top level and several in one folder per image, opened by ImageJ', async () => {
    const one = await buildAnnotationFile('roi', options([FIELD]), fakePng);
    const two = await buildAnnotationFile('roi', options([FIELD, SECOND]), fakePng);
    expect(zipMethods(one.bytes)).toEqual({ '0001-Linfocito.roi': 8, '0002-Macrófago.roi': 8, '0003-Sin etiqueta.roi': 8 });
    expect(Object.keys(zipMethods(two.bytes))).toEqual([
      'campo 1/0001-Linfocito.roi',
      'campo 1/0002-Macrófago.roi',
      'campo 1/0003-Sin etiqueta.roi',
      'campo 2/0001-Macrófago.roi',
    ]);
    const rois = imageJRois(writeScratch('one.zip', one.bytes), writeScratch('two.zip', two.bytes));
    expect(rois.map((r) => `${r.name} ${r.type} ${r.x},${r.y},${r.width},${r.height}`)).toEqual([
      '0001-Linfocito.roi Oval 100,100,200,50',
      '0002-Macrófago.roi Rectangle 850,250,150,100',
      '0003-Sin etiqueta.roi Rectangle 400,300,100,100',
      'campo 1/0001-Linfocito.roi Oval 100,100,200,50',
      'campo 1/0002-Macrófago.roi Rectangle 850,250,150,100',
      'campo 1/0003-Sin etiqueta.roi Rectangle 400,300,100,100',
      'campo 2/0001-Macrófago.roi Rectangle 150,100,75,50',
    ]);
  });

  it('renders figures one at a time in order, reporting progress, and stores them uncompressed', async () => {
    const log: string[] = [];
    let running = 0;
    const render: FigureRenderer = async (projectId, image) => {
      running += 1;
      expect(running).toBe(1);
      log.push(`render ${projectId} ${image.id}`);
      await new Promise((r) => setTimeout(r, 5));
      running -= 1;
      return new TextEncoder().encode(`png:${image.id}`);
    };
    const file = await buildAnnotationFile('png', options([FIELD, SECOND], { onProgress: (done, total) => log.push(`${done}/${total}`) }), render);
    expect(log).toEqual(['render p_1 img_field', '1/2', 'render p_1 img_second', '2/2']);
    expect(zipMethods(file.bytes)).toEqual({ 'campo 1_detecciones.png': 0, 'campo 2_detecciones.png': 0 });
    expect(new TextDecoder().decode(unzipSync(file.bytes)['campo 2_detecciones.png'])).toBe('png:img_second');
  });
});

describe('names inside archives', () => {
  const image = (id: string, name: string): ExportImage => ({ ...SECOND, id, name });

  it('gives every image a distinct stem ignoring case, never a dot name, a control character or a folder', async () => {
    const images = [
      image('i1', 'a.tif'),
      image('i2', 'A.png'),
      image('i3', 'a_2.tif'),
      image('i4', '.tif'),
      image('i5', '...'),
      image('i6', '../../etc/passwd'), // its extension is "./etc/passwd"
      image('i7', 'tab\there\u0007.png'),
      image('i8', '..'),
    ];
    const geo = await buildAnnotationFile('geojson', options(images), fakePng);
    const names = Object.keys(unzipSync(geo.bytes));
    expect(names).toEqual([
      'a.geojson',
      'A_2.geojson',
      'a_2_2.geojson',
      'sin_nombre.geojson',
      'sin_nombre_2.geojson',
      '.._..geojson',
      'tab_here_.geojson',
      'sin_nombre_3.geojson',
    ]);
    const roi = await buildAnnotationFile('roi', options(images), fakePng);
    const folders = Object.keys(unzipSync(roi.bytes)).map((n) => n.split('/'));
    for (const parts of folders) {
      expect(parts).toHaveLength(2);
      expect(parts[0]).not.toMatch(/^\.+$|[\\/\u0000-\u001f]/);
    }
    expect(new Set(folders.map((p) => p[0].toLowerCase())).size).toBe(images.length);
  });

  it('cuts a long base name by code points, never inside a surrogate pair', async () => {
    const file = await buildAnnotationFile('coco', options([FIELD], { baseName: `${'x'.repeat(119)}🦠🦠` }), fakePng);
    expect(file.name).toBe(`${'x'.repeat(119)}🦠 - COCO.json`);
  });
});

describe('exportAnnotations', () => {
  it('refuses an export without images before any dialog', async () => {
    await expect(exportAnnotations('coco', options([]), fakePng)).rejects.toThrow(NO_IMAGES_TO_EXPORT);
    expect(saveFileAs).not.toHaveBeenCalled();
  });

  it('hands the finished file to the save dialog and answers what it answers', async () => {
    saveFileAs.mockResolvedValueOnce(false).mockResolvedValueOnce(true);
    await expect(exportAnnotations('geojson', options([FIELD]), fakePng)).resolves.toBe(false);
    await expect(exportAnnotations('geojson', options([FIELD]), fakePng)).resolves.toBe(true);
    expect(saveFileAs).toHaveBeenCalledTimes(2);
    const [name, bytes, extension, mime, title] = saveFileAs.mock.calls[0];
    expect([name, extension, mime, title]).toEqual(['campo 1.geojson', 'geojson', 'application/geo+json', 'Exportar anotaciones']);
    expect(JSON.parse(new TextDecoder().decode(bytes)).features).toHaveLength(3);
  });

  it.each([
    ['coco', 'detection', 'Exportar anotaciones'],
    ['roi', 'detection', 'Exportar anotaciones'],
    ['png', 'detection', 'Exportar imágenes con detecciones'],
    ['geojson', 'annotation', 'Exportar ejemplos'],
    ['png', 'annotation', 'Exportar ejemplos'],
  ] as const)('the save dialog of a %s export of %s objects is titled %j', (kind, objectType, title) => {
    expect(exportDialogTitle(kind, objectType)).toBe(title);
  });

  it('saves nothing when a figure fails, and stops at that image', async () => {
    const rendered: string[] = [];
    const render: FigureRenderer = async (_p, image) => {
      rendered.push(image.id);
      if (image.id === 'img_field') throw new Error('No se pudo leer la imagen guardada');
      return new Uint8Array([1]);
    };
    await expect(exportAnnotations('png', options([FIELD, SECOND]), render)).rejects.toThrow('No se pudo leer la imagen guardada');
    expect(rendered).toEqual(['img_field']);
    expect(saveFileAs).not.toHaveBeenCalled();
  });

  it('passes a failed write on to the caller', async () => {
    saveFileAs.mockRejectedValueOnce('No such file or directory');
    await expect(exportAnnotations('coco', options([FIELD]), fakePng)).rejects.toBe('No such file or directory');
  });
});
