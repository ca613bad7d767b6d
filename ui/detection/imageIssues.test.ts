import { describe, expect, it } from 'vitest';
import type { AnalysisImage, Detection } from '../project/types';
import { firstIssueText, imageIssues, imagesWithIssues, issuesCountText, lostAllDetections } from './imageIssues';

const det = (source: Detection['source']): Detection => ({ id: `d_${source}`, shape: 'rect', x: 0, y: 0, w: 0.1, h: 0.1, labelId: 'l', source });
const image = (patch: Partial<AnalysisImage>): AnalysisImage => ({ id: 'img_1', name: 'a.png', width: 10, height: 10, status: 'done', detections: [], ...patch });
const unknown = 'La IA devolvió 9 detecciones con etiquetas desconocidas («Célula»); no se contaron.';

describe('image issues', () => {
  it.each([
    ['a done image with texts', image({ issues: [unknown, '  '] }), [unknown], true],
    ['a done image that kept some detections', image({ issues: [unknown], detections: [det('ai')] }), [unknown], false],
    ['a done image whose only detections are the user’s', image({ issues: [unknown], detections: [det('manual')] }), [unknown], true],
    ['a done image without texts', image({}), [], false],
    ['an image being detected again', image({ status: 'running', issues: [unknown] }), [], false],
  ])('%s', (_, img, texts, lost) => {
    expect(imageIssues(img)).toEqual(texts);
    expect(lostAllDetections(img)).toBe(lost);
  });

  it('counts the images with texts and names the first in batch order', () => {
    const images = [image({}), image({ issues: ['primero'] }), image({ status: 'error', issues: ['de otra vez'] }), image({ issues: ['segundo'] })];
    const found = imagesWithIssues(images);
    expect(found).toEqual({ count: 2, first: 'primero' });
    expect(issuesCountText(found.count)).toBe('2 imágenes con avisos');
    expect(issuesCountText(1)).toBe('1 imagen con avisos');
    expect(firstIssueText(found)).toBe('Primer aviso: primero');
    expect(firstIssueText(imagesWithIssues([image({})]))).toBeNull();
  });
});
