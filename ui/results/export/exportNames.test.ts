import { describe, expect, it } from 'vitest';
import { cutToCodePoints, exportBaseName, reportBaseName, safeFileName, uniqueImageNames } from './exportNames';

describe('reportBaseName', () => {
  it('joins project and analysis and replaces every forbidden character', () => {
    expect(reportBaseName({ name: 'Línea: A/B' }, { analysis: { name: 'Día 1?' } })).toBe('Línea_ A_B - Día 1_');
    expect(exportBaseName('a\\b*c"d<e>f|g', 'h')).toBe('a_b_c_d_e_f_g - h');
  });

  it('cuts to 120 code points without splitting a surrogate pair', () => {
    // 118 characters, then " - " and an analysis of emoji (two UTF-16 units each).
    const base = exportBaseName('x'.repeat(118), '🦠🦠🦠');
    expect(Array.from(base)).toHaveLength(120);
    expect(base.endsWith('x -')).toBe(true);
    const emoji = exportBaseName('x' + '🧫'.repeat(100), '🧫'.repeat(100));
    expect(Array.from(emoji)).toHaveLength(120);
    // No lone surrogate is left at the end.
    expect(emoji).not.toMatch(/[\uD800-\uDBFF]$/);
    expect(cutToCodePoints('a🦠b', 2)).toBe('a🦠');
  });
});

describe('safeFileName', () => {
  it.each([
    ['a/b:c', 'a_b_c'],
    ['  celulas  ', 'celulas'],
    ['', 'sin_nombre'],
    ['   ', 'sin_nombre'],
    ['.', 'sin_nombre'],
    ['..', 'sin_nombre'],
    ['....', 'sin_nombre'],
    ['..a', '..a'],
    ['tab\there\nline\u007f', 'tab_here_line_'],
  ])('%j gives %j', (input, expected) => {
    expect(safeFileName(input)).toBe(expected);
  });
});

describe('uniqueImageNames', () => {
  const names = (list: string[]) => [...uniqueImageNames(list.map((name, i) => ({ id: `img_${i}`, name }))).values()];

  it('numbers repeated stems in image order', () => {
    expect(names(['a.tif', 'a.png', 'b.jpg', 'a.bmp'])).toEqual(['a', 'a_2', 'b', 'a_3']);
  });

  it('keeps stems distinct ignoring case, accents composition and taken suffixes', () => {
    expect(names(['a.tif', 'a.png', 'a_2.tif'])).toEqual(['a', 'a_2', 'a_2_2']);
    expect(names(['Celula.tif', 'celula.png'])).toEqual(['Celula', 'celula_2']);
    expect(names(['Mitosis e\u0301.tif', 'mitosis \u00e9.tif'])).toEqual(['Mitosis e\u0301', 'mitosis \u00e9_2']);
  });

  it('never gives a stem that leaves its folder or is empty', () => {
    const stems = names(['.tif', '...tif', '../../etc/passwd.png', 'a\\b.png', 'x\u0000y.png']);
    expect(stems).toEqual(['sin_nombre', 'sin_nombre_2', '.._.._etc_passwd', 'a_b', 'x_y']);
    for (const stem of stems) {
      expect(stem).not.toMatch(/[\\/\u0000-\u001f]/);
      expect(stem).not.toMatch(/^\.+$/);
    }
  });
});
