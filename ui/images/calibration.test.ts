import { describe, expect, it } from 'vitest';
import {
  calibrationFromLine,
  calibrationSource,
  densityPerMm2,
  effectivePixelSize,
  fileCalibrationNote,
  findProjectImage,
  formatCalibrationInput,
  formatDensity,
  formatMeasure,
  formatUm,
  formatUm2,
  formatUmPerPx,
  imageAreaMm2,
  isPlausibleCalibration,
  lineLengthPx,
  measureDetection,
  parseCalibrationInput,
  scopeImages,
  setImagesPixelSize,
  setProjectPixelSize,
  sizeDensityStats,
  straightLineEnd,
} from './calibration';
import type { AnalysisImage, Detection, Label, Project } from '../project/types';

describe('effectivePixelSize', () => {
  it.each([
    [undefined, 0.5, 0.5, 'project'],
    [0.25, 0.5, 0.25, 'image'],
    [undefined, 0, undefined, undefined],
    [undefined, -1, undefined, undefined],
    [0, 0.5, 0.5, 'project'],
    [NaN, undefined, undefined, undefined],
    [Infinity, 0.4, 0.4, 'project'],
  ])('image %s, project %s → %s', (img, proj, expected, source) => {
    const image = img === undefined ? {} : { pixelSizeUm: img };
    const project = proj === undefined ? {} : { pixelSizeUm: proj };
    expect(effectivePixelSize(image, project)).toBe(expected);
    expect(calibrationSource(image, project)).toBe(source);
  });

  it('works without an image or project', () => {
    expect(effectivePixelSize(undefined, { pixelSizeUm: 2 })).toBe(2);
    expect(effectivePixelSize(null, null)).toBeUndefined();
  });
});

describe('measures', () => {
  it('measures an ellipse and a rectangle', () => {
    const image = { width: 1000, height: 1000 };
    const e = measureDetection({ x: 0, y: 0, w: 0.1, h: 0.05, shape: 'ellipse' }, image, 0.5);
    expect(e.widthUm).toBeCloseTo(50);
    expect(e.heightUm).toBeCloseTo(25);
    expect(e.areaUm2).toBeCloseTo((Math.PI / 4) * 1250);
    expect(e.areaUm2).toBeCloseTo(981.7, 1);
    expect(e.diameterUm).toBeCloseTo(35.36, 2);
    const r = measureDetection({ x: 0, y: 0, w: 0.1, h: 0.05, shape: 'rect' }, image, 0.5);
    expect(r.areaUm2).toBeCloseTo(1250);
    expect(r.diameterUm).toBeCloseTo(Math.sqrt(5000 / Math.PI));
  });

  it('uses the image width for w and its height for h', () => {
    const m = measureDetection({ x: 0, y: 0, w: 0.5, h: 0.5, shape: 'rect' }, { width: 200, height: 100 }, 1);
    expect([m.widthUm, m.heightUm]).toEqual([100, 50]);
  });

  it('computes the field area and densities', () => {
    const image = { width: 2000, height: 1500 };
    expect(imageAreaMm2(image, 0.5)).toBeCloseTo(0.75);
    expect(densityPerMm2(300, image, 0.5)).toBeCloseTo(400);
    expect(densityPerMm2(3, { width: 0, height: 10 }, 0.5)).toBeNaN();
  });

  it.each([
    [200, 0.1, 'mm', 0.5],
    [200, 100, 'µm', 0.5],
    [0, 100, 'µm', undefined],
    [200, 0, 'mm', undefined],
    [-5, 10, 'µm', undefined],
    [NaN, 10, 'µm', undefined],
    [199.99999999999997, 0.1, 'mm', 0.5],
  ] as const)('a line of %s px said to be %s %s gives %s µm/px', (px, real, unit, expected) => {
    const got = calibrationFromLine(px, real, unit);
    if (expected === undefined) expect(got).toBeUndefined();
    else expect(got).toBe(expected);
  });

  it('measures lines in image pixels and straightens them', () => {
    const image = { width: 400, height: 200 };
    expect(lineLengthPx({ x: 0, y: 0 }, { x: 0.75, y: 1 }, image)).toBeCloseTo(Math.hypot(300, 200));
    // 0.3 of the width (120 px) beats 0.5 of the height (100 px): horizontal.
    expect(straightLineEnd({ x: 0.1, y: 0.1 }, { x: 0.4, y: 0.6 }, image)).toEqual({ x: 0.4, y: 0.1 });
    expect(straightLineEnd({ x: 0.1, y: 0.1 }, { x: 0.3, y: 0.6 }, image)).toEqual({ x: 0.1, y: 0.6 });
  });
});

describe('formats', () => {
  it.each([
    [123.4, '123'],
    [1234.5, '1.235'],
    [12.34, '12,3'],
    [1.234, '1,23'],
    [0.12344, '0,1234'],
    [0.5, '0,50'],
    [-12.34, '-12,3'],
    [0, '0,00'],
    [NaN, '–'],
    [Infinity, '–'],
  ])('formatMeasure(%s) = %s', (v, text) => {
    expect(formatMeasure(v)).toBe(text);
  });

  it('adds the units, and shows "–" for a missing number', () => {
    expect(formatUm(35.355)).toBe('35,4 µm');
    expect(formatUm2(981.75)).toBe('982 µm²');
    expect(formatDensity(400)).toBe('400 cél/mm²');
    expect([formatUm(NaN), formatUm2(Infinity), formatDensity(NaN)]).toEqual(['–', '–', '–']);
  });

  it.each([
    [0.5, '0,5 µm/px'],
    [0.325, '0,325 µm/px'],
    [1 / 3, '0,3333 µm/px'],
    [2, '2 µm/px'],
    [undefined, 'Sin calibrar'],
    [NaN, 'Sin calibrar'],
  ])('formatUmPerPx(%s) = %s', (v, text) => {
    expect(formatUmPerPx(v)).toBe(text);
  });

  it.each([
    [0.325, '0,325'],
    [1 / 3, '0,333333'],
    [1234567, '1234570'],
    [0.0000001234567, '0,000000123457'],
    [2, '2'],
    [undefined, ''],
  ])('input format of %s is "%s"', (v, text) => {
    expect(formatCalibrationInput(v)).toBe(text);
  });

  it.each([
    ['0,325', 0.325],
    ['  0.5 ', 0.5],
    ['1,5 µm', 1.5],
    ['1e-3', 0.001],
    ['abc', undefined],
    ['0', undefined],
    ['-1', undefined],
    ['', undefined],
    ['Infinity', undefined],
  ])('parses "%s" as %s', (text, v) => {
    expect(parseCalibrationInput(text)).toBe(v);
  });

  it('reads back what it writes', () => {
    for (const v of [0.325, 1 / 7, 123.456789, 0.00012]) {
      const back = parseCalibrationInput(formatCalibrationInput(v))!;
      expect(Math.abs(back / v - 1)).toBeLessThan(5e-6);
    }
  });
});

describe('sizeDensityStats', () => {
  const labels: Label[] = [
    { id: 'l_a', name: 'A', description: '', color: '#ff0000' },
    { id: 'l_b', name: 'B', description: '', color: '#00ff00' },
  ];
  const det = (labelId: string, w: number, extra: Partial<Detection> = {}): Detection => ({
    id: `d_${Math.random()}`,
    x: 0,
    y: 0,
    w,
    h: w,
    shape: 'rect',
    labelId,
    source: 'ai',
    ...extra,
  });
  const image = (id: string, detections: Detection[], extra: Partial<AnalysisImage> = {}): AnalysisImage => ({
    id,
    name: id,
    width: 1000,
    height: 1000,
    status: 'done',
    detections,
    ...extra,
  });

  it('summarises sizes and densities per label and per image', () => {
    // 1,000 × 1,000 px at 1 µm/px is 1 mm²; a rect of w 0.01 is 10 µm wide.
    const images = [
      image('img_1', [det('l_a', 0.01), det('l_a', 0.02), det('l_b', 0.01), det('l_a', 0.05, { deleted: true })]),
      image('img_2', [det('l_a', 0.01), det('l_gone', 0.04)], { pixelSizeUm: 2 }),
      image('img_3', [det('l_a', 0.01)], { pixelSizeUm: undefined, status: 'error' }),
    ];
    const stats = sizeDensityStats(images, labels, { pixelSizeUm: 1 });
    expect(stats.calibrated).toBe(2);
    expect(stats.uncalibrated).toBe(0);
    const [r1, r2] = stats.images;
    expect(r1.um).toBe(1);
    expect(r1.areaMm2).toBeCloseTo(1);
    expect(r1.densityTotal).toBeCloseTo(3);
    expect(r1.densityByLabel).toEqual({ l_a: 2, l_b: 1 });
    const d = (sideUm: number) => Math.sqrt((4 * sideUm * sideUm) / Math.PI);
    expect(r1.meanDiameterUm).toBeCloseTo((2 * d(10) + d(20)) / 3);
    // img_2 is 4 mm²; the detection of a removed label counts in its totals only.
    expect(r2.um).toBe(2);
    expect(r2.densityTotal).toBeCloseTo(0.5);
    expect(r2.densityByLabel.l_a).toBeCloseTo(0.25);
    expect(r2.densityByLabel.l_b).toBe(0);
    expect(r2.meanDiameterUm).toBeCloseTo((d(20) + d(80)) / 2);

    const [a, b] = stats.byLabel;
    expect(a.label.id).toBe('l_a');
    expect(a.diameters.map((v) => Math.round(v * 100) / 100)).toEqual([d(10), d(20), d(20)].map((v) => Math.round(v * 100) / 100));
    expect(a.area.n).toBe(3);
    expect(a.area.mean).toBeCloseTo((100 + 400 + 400) / 3);
    expect(a.density).toMatchObject({ n: 2, mean: 1.125 });
    expect(b.diameter).toMatchObject({ n: 1, mean: d(10) });
    expect(b.diameter.sd).toBeNaN();
    expect(b.density.mean).toBeCloseTo(0.5);
    expect(stats.diameter.n).toBe(4);
    expect(stats.density.mean).toBeCloseTo(1.75);
    expect(stats.density.sd).toBeCloseTo(Math.sqrt(((3 - 1.75) ** 2 + (0.5 - 1.75) ** 2) / 1));
  });

  it('counts done images without calibration as uncalibrated and nothing else', () => {
    const images = [image('img_1', [det('l_a', 0.01)]), image('img_2', [det('l_a', 0.01)], { pixelSizeUm: 0.5 })];
    const stats = sizeDensityStats(images, labels, { pixelSizeUm: 0 });
    expect(stats.uncalibrated).toBe(1);
    expect(stats.calibrated).toBe(1);
    expect(stats.images.map((r) => r.image.id)).toEqual(['img_2']);
    expect(stats.byLabel[0].diameters).toHaveLength(1);
  });

  it('keeps a field without area out of the density summaries', () => {
    const images = [image('img_1', [det('l_a', 0.01)]), image('img_0', [det('l_a', 0.01)], { width: 0 })];
    const stats = sizeDensityStats(images, labels, { pixelSizeUm: 1 });
    expect(stats.images[1].densityTotal).toBeNaN();
    expect(stats.density).toMatchObject({ n: 1, mean: 1 });
    expect(stats.byLabel[0].density.mean).toBeCloseTo(1);
  });

  it('answers empty summaries for no images', () => {
    const stats = sizeDensityStats([], labels, undefined);
    expect(stats.calibrated).toBe(0);
    expect(stats.density.n).toBe(0);
    expect(stats.density.mean).toBeNaN();
    expect(stats.byLabel).toHaveLength(2);
  });

  it('agrees with measuring every detection one by one on a mixed analysis', () => {
    // Ellipses and rects, deleted cells, a removed label, images calibrated
    // on their own or by the project, one without area, one not done.
    let seed = 7;
    const rand = () => (seed = (seed * 16807) % 2147483647) / 2147483647;
    const ids = ['l_a', 'l_b', 'l_gone'];
    const images = Array.from({ length: 24 }, (_, i) =>
      image(
        `img_${i}`,
        Array.from({ length: i % 5 === 4 ? 0 : 30 + (i % 7) * 11 }, () =>
          det(ids[Math.floor(rand() * 3)], 0.005 + rand() * 0.03, {
            h: 0.005 + rand() * 0.03,
            shape: rand() < 0.7 ? 'ellipse' : 'rect',
            deleted: rand() < 0.1 ? true : undefined,
          }),
        ),
        {
          pixelSizeUm: i % 3 === 0 ? 0.4 + i / 50 : undefined,
          width: i === 10 ? 0 : 800 + i * 10,
          status: i === 5 ? 'error' : 'done',
        },
      ),
    );
    const project = { pixelSizeUm: 0.65 };
    const stats = sizeDensityStats(images, labels, project);

    const mean = (v: number[]) => v.reduce((s, x) => s + x, 0) / v.length;
    const sd = (v: number[]) => Math.sqrt(v.reduce((s, x) => s + (x - mean(v)) ** 2, 0) / (v.length - 1));
    const done = images.filter((im) => im.status === 'done');
    const diametersOf = (id: string) =>
      done.flatMap((im) => im.detections.filter((d) => !d.deleted && d.labelId === id).map((d) => measureDetection(d, im, effectivePixelSize(im, project)!)));
    for (const [i, label] of labels.entries()) {
      const measures = diametersOf(label.id);
      const entry = stats.byLabel[i];
      expect(entry.diameters).toHaveLength(measures.length);
      entry.diameters.forEach((v, k) => expect(v).toBeCloseTo(measures[k].diameterUm, 9));
      expect(entry.diameter.n).toBe(measures.length);
      expect(entry.diameter.mean).toBeCloseTo(mean(measures.map((m) => m.diameterUm)), 9);
      expect(entry.diameter.sd).toBeCloseTo(sd(measures.map((m) => m.diameterUm)), 9);
      expect(entry.area.mean).toBeCloseTo(mean(measures.map((m) => m.areaUm2)), 9);
      expect(entry.area.sd).toBeCloseTo(sd(measures.map((m) => m.areaUm2)), 9);
      const densities = stats.images.map((r) => r.densityByLabel[label.id]).filter(Number.isFinite);
      expect(entry.density.n).toBe(densities.length);
      expect(entry.density.mean).toBeCloseTo(mean(densities), 9);
    }
    const all = labels.flatMap((l) => diametersOf(l.id).map((m) => m.diameterUm));
    expect(stats.diameter.n).toBe(all.length);
    expect(stats.diameter.mean).toBeCloseTo(mean(all), 9);
    expect(stats.diameter.sd).toBeCloseTo(sd(all), 9);
    for (const r of stats.images) {
      const live = r.image.detections.filter((d) => !d.deleted);
      expect(r.um).toBe(effectivePixelSize(r.image, project));
      if (live.length === 0) expect(r.meanDiameterUm).toBeNaN();
      else expect(r.meanDiameterUm).toBeCloseTo(mean(live.map((d) => measureDetection(d, r.image, r.um).diameterUm)), 9);
      expect(r.densityTotal).toBe(densityPerMm2(live.length, r.image, r.um));
    }
    expect(stats.calibrated + stats.uncalibrated).toBe(done.length);
  });
});

describe('calibration changes to the project', () => {
  const img = (id: string, um?: number) => ({ id, name: id, width: 10, height: 10, ...(um === undefined ? {} : { pixelSizeUm: um }) });
  const project = {
    id: 'p_1',
    pixelSizeUm: 0.5,
    trainingImages: [{ ...img('img_t1'), addedAt: 0, marks: [] }, { ...img('img_shared', 0.2), addedAt: 0, marks: [] }],
    analyses: [
      { id: 'a_1', images: [{ ...img('img_a1'), status: 'done', detections: [] }, { ...img('img_shared', 0.2), status: 'done', detections: [] }] },
      { id: 'a_2', images: [{ ...img('img_a2', 1), status: 'done', detections: [] }] },
    ],
  } as unknown as Project;

  it('sets and removes the project default', () => {
    expect(setProjectPixelSize(project, 0.25).pixelSizeUm).toBe(0.25);
    const removed = setProjectPixelSize(project, undefined);
    expect('pixelSizeUm' in removed).toBe(false);
    expect(setProjectPixelSize(removed, undefined)).toBe(removed);
  });

  it('changes an image kept in several places everywhere and leaves the rest alone', () => {
    const next = setImagesPixelSize(project, new Set(['img_shared', 'img_a1']), 0.3);
    expect(next.trainingImages[1].pixelSizeUm).toBe(0.3);
    expect(next.analyses[0].images.map((i) => i.pixelSizeUm)).toEqual([0.3, 0.3]);
    expect(next.trainingImages[0]).toBe(project.trainingImages[0]);
    expect(next.analyses[1]).toBe(project.analyses[1]);
    expect(next.pixelSizeUm).toBe(0.5);
  });

  it('removes image values so that the project default applies', () => {
    const next = setImagesPixelSize(project, new Set(['img_shared']), undefined);
    expect('pixelSizeUm' in next.trainingImages[1]).toBe(false);
    expect('pixelSizeUm' in next.analyses[0].images[1]).toBe(false);
    expect(effectivePixelSize(next.analyses[0].images[1], next)).toBe(0.5);
    expect(setImagesPixelSize(project, new Set(['img_missing']), 0.1)).toBe(project);
  });

  it('finds the current image (training first) and the images of a scope', () => {
    expect(findProjectImage(project, 'img_shared')).toBe(project.trainingImages[1]);
    expect(findProjectImage(project, 'img_a2')).toBe(project.analyses[1].images[0]);
    expect(findProjectImage(project, 'img_none')).toBeUndefined();
    expect(scopeImages(project, { kind: 'training' })).toHaveLength(2);
    expect(scopeImages(project, { kind: 'analysis', analysisId: 'a_1' }).map((i) => i.id)).toEqual(['img_a1', 'img_shared']);
    expect(scopeImages(project, { kind: 'analysis', analysisId: 'a_x' })).toEqual([]);
    expect(scopeImages(project, undefined)).toEqual([]);
  });
});

describe('plausibility of a calibration for a microscope image', () => {
  const screen = { width: 1920, height: 1080 };
  const camera = { width: 2048, height: 2048 };
  it.each([
    ['40× objective on a 2048 px camera', 0.1625, camera, true],
    ['4× objective', 1.625, camera, true],
    ['a stitched whole well, 20 000 px at 1 µm', 1, { width: 20000, height: 15000 }, true],
    ['a super-resolution crop at 10 nm', 0.01, { width: 1024, height: 1024 }, true],
    ['a screen image read from 3 077 px per inch', 25400 / 3077, screen, false],
    ['a small screen image at 8 µm: the pixel alone is too coarse', 8, { width: 300, height: 200 }, false],
    ['5 µm per pixel, the coarsest a microscope camera gives', 5, { width: 4096, height: 3000 }, true],
    ['a field over 25 mm', 2, { width: 14000, height: 10000 }, false],
    ['nanometres read as micrometres', 0.005, camera, false],
    ['a field under 5 µm', 0.02, { width: 200, height: 100 }, false],
    ['no value is no doubt', 0, screen, true],
    ['a non-finite value is no doubt', Number.NaN, screen, true],
  ])('%s', (_name, um, image, plausible) => {
    expect(isPlausibleCalibration(um, image)).toBe(plausible);
  });

  it('says where a doubtful value came from and the field it gives; nothing for a plausible one', () => {
    expect(fileCalibrationNote('captura.tif', 25400 / 3077, screen, { kind: 'resolution', unit: 'inch', perUnit: 3077 })).toBe(
      'captura.tif: la calibración 8,2548 µm/px sale de la resolución del archivo (3.077 píxeles por pulgada) y da un campo de 15,8 × 8,92 mm, fuera de lo que toma un microscopio. Revisala en Calibración.',
    );
    expect(fileCalibrationNote('a.tif', 0.005, camera, { kind: 'ome' })).toBe(
      'a.tif: la calibración 0,005 µm/px sale de los metadatos OME del archivo y da un campo de 10,2 × 10,2 µm, fuera de lo que toma un microscopio. Revisala en Calibración.',
    );
    expect(fileCalibrationNote('b.tif', 10, camera, { kind: 'imagej' })).toMatch(/^b\.tif: la calibración 10 µm\/px sale de la descripción de ImageJ del archivo y da un campo de 20,5 × 20,5 mm/);
    expect(fileCalibrationNote('c.tif', 10000 / 3000, camera, { kind: 'resolution', unit: 'cm', perUnit: 3000 })).toBeUndefined();
  });
});
