import { describe, expect, it } from 'vitest';
import type { Detection, Label } from '../../project/types';
import { computeAnalysisStats } from '../../project/metrics';
import { testAnalysis, testImage, testProject } from '../testHost';
import { buildCsv, csvCell, guardFormula } from './reportCsv';

const viva: Label = { id: 'l_v', name: 'Viva', description: '', color: '#22c55e' };
const muerta: Label = { id: 'l_m', name: 'Muerta', description: '', color: '#ef4444' };

let n = 0;
const det = (labelId: string): Detection => ({ id: `d_${++n}`, shape: 'ellipse', x: 0.1, y: 0.1, w: 0.1, h: 0.1, labelId, source: 'ai' });
const dets = (labelId: string, count: number) => Array.from({ length: count }, () => det(labelId));

describe('CSV cells', () => {
  it.each<[string, string | number | null, string]>([
    ['empty', null, ''],
    ['empty text', '', ''],
    ['integer', 12, '12'],
    ['decimal comma, no grouping', 1234.5, '1234,5'],
    ['negative decimal', -0.25, '-0,25'],
    ['tiny number without exponent', 0.0000001, '0,0000001'],
    ['not finite', NaN, ''],
    ['formula-like name', '=HYPERLINK("x")', `"'=HYPERLINK(""x"")"`],
    ['plus sign', '+54 11', "'+54 11"],
    ['at sign', '@SUM(A1)', "'@SUM(A1)"],
    ['lone minus', '-', "'-"],
    ['data value -12,5 stays', '-12,5', '-12,5'],
    ['signed plain number', '+3.5', '+3.5'],
    ['leading tab', '\tx', "'\tx"],
    ['leading CR, quoted', '\rx', `"'\rx"`],
    ['semicolon and quotes', 'a;"b"', '"a;""b"""'],
    ['line feed inside', 'a\nb', '"a\nb"'],
    ['minus inside is fine', 'a-b', 'a-b'],
  ])('%s', (_name, cell, expected) => {
    expect(csvCell(cell)).toBe(expected);
  });

  it('guards only text that is not a plain number', () => {
    expect(guardFormula('-12')).toBe('-12');
    expect(guardFormula('-12,')).toBe("'-12,");
    expect(guardFormula('=1')).toBe("'=1");
  });
});

describe('buildCsv', () => {
  it('writes the exact bytes: BOM, ";", decimal comma, CR LF after every line, guard and quoting', () => {
    const analysis = testAnalysis(
      [
        testImage('img_1', { name: '=cmd.tif', detections: [...dets('l_v', 3), det('l_m')], meta: { Condición: 'a;"b"' }, well: 'A1' }),
        testImage('img_2', { name: 'b.tif', detections: dets('l_v', 2), meta: { Condición: '-12,5' } }),
        testImage('img_3', { name: 'c.tif', status: 'error', detections: dets('l_v', 9) }),
      ],
      { name: 'Día 1' },
    );
    const project = testProject([analysis], { name: 'Línea', labels: [viva, muerta] });
    const bytes = buildCsv(computeAnalysisStats(analysis, project.labels), project);
    expect([...bytes.slice(0, 3)]).toEqual([0xef, 0xbb, 0xbf]);
    const text = new TextDecoder('utf-8', { ignoreBOM: true }).decode(bytes.slice(3));
    expect(text).toBe(
      [
        'Imagen;Pocillo;Condición;Viva;Muerta;Total',
        `'=cmd.tif;A1;"a;""b""";3;1;4`,
        'b.tif;;-12,5;2;0;2',
        'Total;;;5;1;6',
        'Promedio;;;2,5;0,5;3',
        'Desvío;;;0,7;0,7;1,4',
        '',
      ].join('\r\n'),
    );
  });

  it('adds calibration columns with decimal commas and leaves uncalibrated cells empty', () => {
    const analysis = testAnalysis([
      testImage('img_1', { width: 2000, height: 1500, pixelSizeUm: 0.5, detections: dets('l_v', 300) }),
      testImage('img_2', { detections: dets('l_v', 1) }),
    ]);
    const project = testProject([analysis], { labels: [viva] });
    const text = new TextDecoder().decode(buildCsv(computeAnalysisStats(analysis, project.labels), project));
    const lines = text.split('\r\n');
    expect(lines[0]).toBe('Imagen;Viva;Total;µm/px;Densidad (cél/mm²);Diámetro medio (µm)');
    // 0.75 mm² holding 300 cells; 0.1 × 2000 px × 0.5 by 0.1 × 1500 px × 0.5 ellipses.
    expect(lines[1]).toBe('img_1.tif;300;300;0,5;400;86,6');
    expect(lines[2]).toBe('img_2.tif;1;1;;;');
    expect(lines[4]).toBe('Promedio;150,5;150,5;;400;86,6');
    expect(lines[5]).toBe('Desvío;211,4;211,4;;;0');
  });
});
