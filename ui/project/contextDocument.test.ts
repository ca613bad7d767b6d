import { beforeAll, describe, expect, it } from 'vitest';
import { aiContextNotes, buildContextDocument, correctionLessons, escapeCell } from './contextDocument';
import { formatCitation } from './citation';
import { newProject } from './model';
import type { Analysis, AnalysisImage, Detection, Label, Project } from './types';

const T0 = Date.UTC(2025, 2, 5, 17, 7); // 14:07 in Buenos Aires
const DAY = 86_400_000;

beforeAll(() => {
  process.env.TZ = 'America/Argentina/Buenos_Aires';
});

function project(patch: Partial<Project> = {}): Project {
  return { ...newProject({ name: 'HeLa', description: '', provider: 'gemini', model: 'gemini-3.8-flash' }, T0), id: 'p_1', ...patch };
}

const viva: Label = { id: 'l_a', name: 'Viva', description: 'Redonda,\n  refringente', color: '#22d3ee' };
const muerta: Label = { id: 'l_b', name: 'Muerta | azul', description: '', color: '#e879f9' };

function det(id: string, patch: Partial<Detection> = {}): Detection {
  return { id, shape: 'ellipse', labelId: 'l_a', source: 'ai', x: 0.1, y: 0.1, w: 0.05, h: 0.05, ...patch };
}

function image(id: string, detections: Detection[], patch: Partial<AnalysisImage> = {}): AnalysisImage {
  return { id, name: `${id}.png`, width: 100, height: 100, status: 'done', detections, ...patch };
}

function analysis(patch: Partial<Analysis> = {}): Analysis {
  return { id: 'a_1', name: 'Lote 1', createdAt: T0, status: 'done', images: [], ...patch };
}

describe('buildContextDocument', () => {
  it('writes an empty project with its creation line', () => {
    const p = project({ context: { notes: '  ', journal: [{ id: 'c_1', at: T0, by: 'Ana', text: 'Se creó el proyecto' }] } });
    expect(buildContextDocument(p)).toBe(
      [
        '# HeLa',
        '',
        '> Documento de contexto de Quorvel. Se actualiza solo cada vez que se guarda el proyecto. Las notas del equipo se editan en la app (Contexto); el resto lo genera la app. Última actualización: 05/03/2025, 14:07',
        '',
        '## Notas del equipo',
        '',
        '_Todavía no hay notas._',
        '',
        '## Estado actual',
        '',
        '- **Creado:** 05/03/2025',
        '- **IA:** Gemini 3.8 Flash · IA en la nube',
        '- **Calibración:** sin calibrar (los tamaños se informan en píxeles)',
        '- **Datos por imagen:** Condición, Réplica, Tiempo',
        '- **Entrenamiento:** 0 imágenes, 0 células de ejemplo',
        '',
        '### Etiquetas',
        '',
        '_Sin etiquetas._',
        '',
        '### Prompt vigente',
        '',
        '**De qué se trata:** _sin completar_',
        '',
        '**Lógica y reglas:**',
        '',
        '_sin completar_',
        '',
        '### Análisis',
        '',
        '_Todavía no hay análisis._',
        '',
        '## Lo que muestran las correcciones',
        '',
        '_Todavía no hay correcciones ni conteos de referencia._',
        '',
        '## Bitácora',
        '',
        '- 05/03/2025, 14:07 · Ana · Se creó el proyecto',
        '',
      ].join('\n'),
    );
  });

  it('writes a small project byte for byte', () => {
    const p = project({
      name: 'Viabilidad HeLa',
      description: ' Tripán 24 h ',
      updatedAt: T0 + DAY,
      detectionMode: 'hybrid',
      pixelSizeUm: 0.325,
      metaFields: ['Condición', 'Dosis'],
      labels: [viva, muerta],
      trainingImages: [
        {
          id: 'img_1',
          name: 'a.png',
          width: 10,
          height: 10,
          addedAt: T0,
          marks: [
            { id: 'm_1', shape: 'rect', labelId: 'l_a', x: 0, y: 0, w: 0.1, h: 0.1 },
            { id: 'm_2', shape: 'rect', labelId: 'l_a', x: 0.5, y: 0, w: 0.1, h: 0.1 },
          ],
        },
      ],
      prompt: {
        about: 'Células HeLa con azul tripán',
        rules: 'Contar solo células enteras.\nNo contar restos.',
        versions: [{ id: 'v_1', name: 'Versión 1', createdAt: T0, about: 'Células HeLa', rules: 'Contar solo células enteras.\nNo contar restos.' }],
        baseVersionId: 'v_1',
      },
      documents: [
        { id: 'doc_1', name: 'protocolo.pdf', status: 'done', extraction: { authors: ['Pérez, J.', 'Gómez', 'Li'], year: 2020, items: [] } },
        { id: 'doc_2', name: 'otro.pdf', status: 'pending' },
      ],
      analyses: [
        analysis({ id: 'a_0', name: 'Borrador', status: 'draft' }),
        analysis({
          name: 'Lote | 1',
          startedAt: T0 + DAY,
          provider: 'openai',
          model: 'gpt-5-mini',
          promptVersionName: 'Versión 1',
          locked: { at: T0, by: 'Ana' },
          images: [
            image('i1', [det('d1'), det('d2', { labelId: 'l_b', aiLabelId: 'l_a' }), det('d3', { deleted: true }), det('d4')]),
            image('i2', [], { status: 'pending' }),
          ],
        }),
      ],
      context: {
        notes: 'Las células en mitosis cuentan como Viva.\n',
        journal: [
          { id: 'c_1', at: T0, by: 'Ana', text: 'Se creó el proyecto' },
          { id: 'c_2', at: T0 + DAY, text: 'Cambio de\n\nreactivo', note: true },
        ],
      },
    });
    expect(buildContextDocument(p)).toBe(
      [
        '# Viabilidad HeLa',
        '',
        '> Documento de contexto de Quorvel. Se actualiza solo cada vez que se guarda el proyecto. Las notas del equipo se editan en la app (Contexto); el resto lo genera la app. Última actualización: 06/03/2025, 14:07',
        '',
        '## Notas del equipo',
        '',
        'Las células en mitosis cuentan como Viva.',
        '',
        '## Estado actual',
        '',
        '- **Descripción:** Tripán 24 h',
        '- **Creado:** 05/03/2025',
        '- **IA:** Gemini 3.8 Flash · híbrido (Cellpose detecta, la IA clasifica)',
        '- **Calibración:** 0.325 µm/píxel',
        '- **Datos por imagen:** Condición, Dosis',
        '- **Entrenamiento:** 1 imagen, 2 células de ejemplo',
        '',
        '### Etiquetas',
        '',
        '| Etiqueta | Criterio | Ejemplos |',
        '|---|---|---|',
        '| Viva | Redonda, refringente | 2 |',
        '| Muerta \\| azul | — | 0 |',
        '',
        '### Prompt vigente (versión «Versión 1», con cambios sin guardar)',
        '',
        '**De qué se trata:** Células HeLa con azul tripán',
        '',
        '**Lógica y reglas:**',
        '',
        'Contar solo células enteras.',
        'No contar restos.',
        '',
        'Versiones guardadas: «Versión 1» (05/03/2025).',
        '',
        '### Bibliografía',
        '',
        '- Pérez et al. (2020). protocolo.',
        '',
        '### Análisis',
        '',
        '| Análisis | Fecha | Imágenes | Células | IA | Prompt | Corregido a mano | F1 vs. referencia |',
        '|---|---|---|---|---|---|---|---|',
        '| Lote \\| 1 (bloqueado) | 06/03/2025 | 1/2 | 3 | GPT 5 Mini | Versión 1 | 50,0 % | — |',
        '',
        '## Lo que muestran las correcciones',
        '',
        '- La IA marcó como «Viva» 1 célula que era «Muerta | azul».',
        '- Se borró 1 detección de la IA por no ser células válidas (25,0 % de lo que detectó); sobre todo «Viva» (1).',
        '',
        '## Bitácora',
        '',
        '- 06/03/2025, 14:07 · **Nota:** Cambio de reactivo',
        '- 05/03/2025, 14:07 · Ana · Se creó el proyecto',
        '',
      ].join('\n'),
    );
  });

  it('marks the base version without changes', () => {
    const version = { id: 'v_1', name: 'Base', createdAt: T0, about: 'a', rules: 'r' };
    const doc = buildContextDocument(project({ prompt: { about: 'a', rules: 'r', versions: [version], baseVersionId: 'v_1' } }));
    expect(doc).toContain('\n### Prompt vigente (versión «Base»)\n');
  });

  it.each([
    ['a|b', 'a\\|b'],
    ['una\n  línea \r\n\n otra', 'una línea otra'],
    ['sin cambios', 'sin cambios'],
  ])('escapeCell(%j) = %j', (text, expected) => {
    expect(escapeCell(text)).toBe(expected);
  });
});

describe('correctionLessons and aiContextNotes', () => {
  const labels: Label[] = [
    { id: 'l_a', name: 'Viva', description: '', color: '#22d3ee' },
    { id: 'l_b', name: 'Muerta', description: '', color: '#e879f9' },
    { id: 'l_c', name: 'Mitosis', description: '', color: '#fb923c' },
  ];
  const relabel = (id: string, ai: string, final: string) => det(id, { aiLabelId: ai, labelId: final });

  it('ranks relabels, deletions and additions, with equal counts in first-seen order', () => {
    const p = project({
      labels,
      analyses: [
        analysis({
          images: [
            image('i1', [
              relabel('r1', 'l_a', 'l_b'),
              relabel('r2', 'l_c', 'l_a'),
              relabel('r3', 'l_c', 'l_a'),
              relabel('r4', 'l_b', 'l_a'),
              relabel('r5', 'l_x', 'l_a'),
              det('x1', { deleted: true, labelId: 'l_b' }),
              det('x2', { deleted: true, labelId: 'l_a', aiLabelId: 'l_c' }),
              det('k1'),
              det('k2'),
              det('k3'),
              det('m1', { source: 'manual', labelId: 'l_b' }),
              det('m2', { source: 'manual', labelId: 'l_b', deleted: true }),
            ]),
            // Images not done teach nothing.
            image('i2', [det('y', { deleted: true })], { status: 'error' }),
          ],
        }),
      ],
    });
    expect(correctionLessons(p)).toEqual([
      'La IA marcó como «Mitosis» 2 células que eran «Viva».',
      'La IA marcó como «Viva» 1 célula que era «Muerta».',
      'La IA marcó como «Muerta» 1 célula que era «Viva».',
      'Se borraron 2 detecciones de la IA por no ser células válidas (20,0 % de lo que detectó); sobre todo «Muerta» (1), «Mitosis» (1).',
      'Se agregó a mano 1 célula que la IA no vio; sobre todo «Muerta» (1).',
    ]);
  });

  it('adds the reference comparison of analyses with a complete count', () => {
    const box = { x: 0.1, y: 0.1, w: 0.1, h: 0.1, shape: 'rect' as const };
    const p = project({
      labels,
      analyses: [
        analysis({
          name: 'Lote «A»',
          images: [
            image('i1', [det('d1', box), det('d2', { ...box, x: 0.6 })], {
              reference: { complete: true, marks: [{ id: 'ref_1', labelId: 'l_a', ...box }, { id: 'ref_2', labelId: 'l_a', ...box, y: 0.6 }] },
            }),
            image('i2', [det('d3')], { reference: { complete: false, marks: [] } }),
          ],
        }),
      ],
    });
    expect(correctionLessons(p)).toEqual([
      'En «Lote «A»», contra el conteo a mano de 1 imagen: encontró 50,0 % de las células, 50,0 % de lo que marcó no eran células, F1 0,50.',
    ]);
  });

  it('joins notes and lessons for the AI, or gives nothing', () => {
    expect(aiContextNotes(project({ context: { notes: '  \n', journal: [] } }))).toBe('');
    expect(aiContextNotes(project({ context: { notes: ' Lote 3 con menos aumento ', journal: [] } }))).toBe(
      'Notas del equipo sobre este proyecto:\nLote 3 con menos aumento',
    );
    const corrected = project({
      labels,
      context: { notes: 'N', journal: [] },
      analyses: [analysis({ images: [image('i1', [det('d', { deleted: true }), det('m', { source: 'manual' }), det('n', { source: 'manual' })])] })],
    });
    expect(aiContextNotes(corrected)).toBe(
      [
        'Notas del equipo sobre este proyecto:',
        'N',
        '',
        'Lo que mostraron las correcciones de análisis anteriores:',
        '- Se borró 1 detección de la IA por no ser células válidas (100,0 % de lo que detectó); sobre todo «Viva» (1).',
        '- Se agregaron a mano 2 células que la IA no vio; sobre todo «Viva» (2).',
      ].join('\n'),
    );
  });
});

describe('formatCitation', () => {
  it.each<[string, unknown, string]>([
    ['three authors', { authors: ['García López, Ana', 'B', 'C'], year: 2019, title: ' T ', journal: 'J Cell', doi: '10.1/x' }, 'García et al. (2019). T. J Cell doi:10.1/x'],
    ['two authors, no year', { authors: ['Ana', 'Beto'], items: [] }, 'Ana y Beto. paper.'],
    ['no authors: the year goes too', { year: 2020, title: 'Título' }, 'Título.'],
    ['no extraction', undefined, 'paper.'],
  ])('%s', (_name, extraction, expected) => {
    expect(formatCitation({ name: 'paper.PDF', extraction })).toBe(expected);
  });
});
