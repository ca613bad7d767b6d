import { describe, expect, it } from 'vitest';
import { startupProfileLines } from './startupProfile';

function entries(byType: Record<string, object[]>) {
  return { getEntriesByType: (type: string) => (byType[type] ?? []) as PerformanceEntryList };
}

describe('startupProfileLines', () => {
  it('puts the page, its resources, paints and own marks in time order, with the fonts that loaded', () => {
    const perf = entries({
      navigation: [{ responseEnd: 5, domInteractive: 9, domContentLoadedEventEnd: 30 }],
      resource: [{ name: 'quorvel://localhost/assets/index.js', startTime: 6, responseEnd: 8, decodedBodySize: 1000 }],
      paint: [{ name: 'first-contentful-paint', startTime: 40 }],
      mark: [
        { name: 'quorvel:primer módulo evaluado', startTime: 20 },
        { name: 'otra marca', startTime: 21 },
      ],
    });
    const fonts = [
      { status: 'loaded', family: 'IBM Plex Sans', weight: '400', unicodeRange: 'U+0-ff' },
      { status: 'unloaded', family: 'IBM Plex Sans', weight: '700', unicodeRange: 'U+100-24f' },
    ] as unknown as FontFace[];
    expect(startupProfileLines(perf, fonts)).toEqual([
      [5, 'página: documento recibido'],
      [6, 'página: pide /assets/index.js'],
      [8, 'página: recibió /assets/index.js (1000 B)'],
      [9, 'página: documento leído'],
      [20, 'página: primer módulo evaluado'],
      [30, 'página: scripts del documento ejecutados'],
      [40, 'página: first-contentful-paint'],
      [40, 'página: 1 tipos de letra cargados: IBM Plex Sans 400 U+0-ff'],
    ]);
  });
});
