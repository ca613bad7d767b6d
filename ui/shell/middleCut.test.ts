import { describe, expect, it } from 'vitest';
import { middleCut, middleCutParts } from './middleCut';

describe('middleCutParts', () => {
  it.each([
    // The extension and the last whole part before it stay.
    ['2026-03-14_HeLa-cisplatino-5uM-campo-07.tif', '2026-03-14_HeLa-cisplatino-5uM-', 'campo-07.tif'],
    ['2026-03-14_HeLa-cisplatino-5uM-campo-12.tif', '2026-03-14_HeLa-cisplatino-5uM-', 'campo-12.tif'],
    // Analysis names have no extension; blanks separate parts too.
    ['Análisis HeLa cisplatino 24 h réplica 3', 'Análisis HeLa cisplatino 24 h ', 'réplica 3'],
    // Without a separator near the end, its last eight characters.
    ['muestraABCDEFGHIJKLMNOP.png', 'muestraABCDEFGH', 'IJKLMNOP.png'],
    // A short name is all end.
    ['a1.tif', '', 'a1.tif'],
    ['campo 151.tif', '', 'campo 151.tif'],
    ['img.final.tif', '', 'img.final.tif'],
    ['experimento.final.tif', 'experimento.', 'final.tif'],
    ['2026-03-14_HeLa-campo-7.tif', '2026-03-14_HeLa-', 'campo-7.tif'],
    // A last part too short to read alone takes the part before it.
    ['Cisplatino 5 µM, 24 h, réplica biológica 3', 'Cisplatino 5 µM, 24 h, réplica ', 'biológica 3'],
    // A dot at the start is no extension.
    ['.png', '', '.png'],
    ['', '', ''],
  ])('%s → %s + %s', (name, head, tail) => {
    expect(middleCutParts(name)).toEqual({ head, tail });
  });

  it('keeps every character, astral ones included', () => {
    for (const name of ['😀😀😀😀😀😀😀😀😀😀-campo-😀.tif', 'célula ñandú—tinción.jpeg', 'x'.repeat(300)]) {
      const { head, tail } = middleCutParts(name);
      expect(head + tail).toBe(name);
    }
  });
});

describe('middleCut', () => {
  it('cuts in the middle and keeps the end that tells names apart', () => {
    expect(middleCut('2026-03-14_HeLa-cisplatino-5uM-campo-07.tif', 26)).toBe('2026-03-14_He…campo-07.tif');
    expect(middleCut('2026-03-14_HeLa-cisplatino-5uM-campo-12.tif', 26)).toBe('2026-03-14_He…campo-12.tif');
  });

  it.each([5, 8, 12, 20, 40])('fits in %s characters, with an ellipsis where it cut', (max) => {
    const cut = middleCut('2026-03-14_HeLa-cisplatino-5uM-campo-07.tif', max);
    expect(Array.from(cut)).toHaveLength(max);
    expect(cut).toContain('…');
    expect(cut.startsWith('2')).toBe(true);
    expect(cut.endsWith('f')).toBe(true);
  });

  it('leaves a name that fits alone', () => {
    expect(middleCut('campo-07.tif', 12)).toBe('campo-07.tif');
  });
});
