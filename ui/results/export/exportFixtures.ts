// Images and labels shared by the annotation export tests.
import type { Label } from '../../project/types';
import type { ExportImage } from './exportShapes';

export const LABELS: Label[] = [
  { id: 'l_linfo', name: 'Linfocito', description: '', color: '#ef4444' },
  { id: 'l_macro', name: 'Macrófago', description: '', color: '#3b82f6' },
];

/**
 * 1000 × 500 px: an ellipse, a rectangle that runs past the right edge and a
 * rectangle whose label was deleted.
 */
export const FIELD: ExportImage = {
  id: 'img_field',
  name: 'campo 1.tif',
  width: 1000,
  height: 500,
  shapes: [
    { shape: 'ellipse', x: 0.1, y: 0.2, w: 0.2, h: 0.1, labelId: 'l_linfo', source: 'ai', confidence: 0.93 },
    { shape: 'rect', x: 0.85, y: 0.5, w: 0.3, h: 0.2, labelId: 'l_macro', source: 'manual' },
    { shape: 'rect', x: 0.4, y: 0.6, w: 0.1, h: 0.2, labelId: 'l_gone', source: 'ai' },
  ],
};

/** A second, smaller image with one cell. */
export const SECOND: ExportImage = {
  id: 'img_second',
  name: 'campo 2.png',
  width: 300,
  height: 200,
  shapes: [{ shape: 'rect', x: 0.5, y: 0.5, w: 0.25, h: 0.25, labelId: 'l_macro', source: 'training' }],
};
