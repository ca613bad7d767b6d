// @vitest-environment node
import fs from 'node:fs';
import path from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { FIELD, LABELS } from './exportFixtures';
import { buildImageJRoi, buildRoiSet } from './imagejRoi';
import { imageJRois, scratchDir } from './readers/readers';

const scratch = scratchDir();
afterAll(() => scratch.remove());

describe('buildImageJRoi', () => {
  it('writes the 64-byte big-endian record of an oval', () => {
    const bytes = buildImageJRoi(FIELD.shapes[0], FIELD, '#ef4444');
    const expected = new Uint8Array(64);
    expected.set([73, 111, 117, 116, 0, 228, 2, 0, 0, 100, 0, 100, 0, 150, 1, 44], 0);
    expected.set([0, 2], 34);
    expected.set([255, 239, 68, 68], 40);
    expect([...bytes]).toEqual([...expected]);
  });

  it('is opened by ImageJ with its type, bounds clipped to the image and stroke', () => {
    const files = FIELD.shapes.map((shape, i) => {
      const file = path.join(scratch.dir, `${i}.roi`);
      fs.writeFileSync(file, buildImageJRoi(shape, FIELD, i === 2 ? '#ffff00' : LABELS[i].color));
      return file;
    });
    expect(imageJRois(...files)).toEqual([
      { name: '0.roi', type: 'Oval', x: 100, y: 100, width: 200, height: 50, stroke: 'ffef4444', strokeWidth: 2 },
      // Drawn past the right edge (850 + 300 on a 1000 px image): clipped.
      { name: '1.roi', type: 'Rectangle', x: 850, y: 250, width: 150, height: 100, stroke: 'ff3b82f6', strokeWidth: 2 },
      { name: '2.roi', type: 'Rectangle', x: 400, y: 300, width: 100, height: 100, stroke: 'ffffff00', strokeWidth: 2 },
    ]);
  });
});

describe('buildRoiSet', () => {
  it('names entries by position and label, yellow for a deleted label, under the given prefix', () => {
    const set = buildRoiSet(FIELD, LABELS, 'campo 1/');
    expect([...set.keys()]).toEqual(['campo 1/0001-Linfocito.roi', 'campo 1/0002-Macrófago.roi', 'campo 1/0003-Sin etiqueta.roi']);
    expect([...set.values()][2].slice(40, 44)).toEqual(new Uint8Array([255, 255, 255, 0]));
  });

  it('keeps label names from making folders or hidden names', () => {
    const labels = [{ id: 'l_linfo', name: '../a/b:c', description: '', color: '#ef4444' }, { id: 'l_macro', name: '..', description: '', color: '#3b82f6' }];
    expect([...buildRoiSet(FIELD, labels).keys()]).toEqual(['0001-.._a_b_c.roi', '0002-sin_nombre.roi', '0003-Sin etiqueta.roi']);
  });
});
