import { describe, expect, it } from 'vitest';
import type { Analysis, Label, Project, ProjectSummary, TrainingImage } from '../../project/types';
import {
  collapseTooltip,
  currentStep,
  documentsLabel,
  isCollapseShortcut,
  itemTitle,
  projectInitials,
  projectSteps,
  stepTooltip,
  switcherProjects,
} from './steps';

function label(id: string): Label {
  return { id, name: id, description: '', color: '#22d3ee' };
}

function image(marks: Array<string>): TrainingImage {
  return {
    id: `img_${Math.random()}`,
    name: 'a.png',
    width: 10,
    height: 10,
    addedAt: 0,
    marks: marks.map((labelId, i) => ({ id: `m_${i}`, labelId, shape: 'ellipse', x: 0, y: 0, w: 0.1, h: 0.1 })),
  };
}

function analysis(status: Analysis['status'], imageStatuses: Array<'pending' | 'done' | 'error'>): Analysis {
  return {
    id: 'a_1',
    name: 'Lote',
    createdAt: 0,
    status,
    images: imageStatuses.map((s, i) => ({ id: `i${i}`, name: 'x', width: 1, height: 1, status: s, detections: [] })),
  };
}

type Source = Pick<Project, 'labels' | 'trainingImages' | 'prompt' | 'analyses'>;
const empty: Source = { labels: [], trainingImages: [], prompt: { about: '', rules: '', versions: [] }, analyses: [] };
const done = (p: Source) => projectSteps(p).map((s) => s.done);

describe('projectSteps', () => {
  it('needs at least one label with five marks each for training', () => {
    expect(done(empty)[0]).toBe(false);
    const twoLabels = { ...empty, labels: [label('a'), label('b')] };
    const nineMarks = { ...twoLabels, trainingImages: [image(['a', 'a', 'a', 'b', 'b']), image(['a', 'a', 'b', 'b'])] };
    expect(done(nineMarks)[0]).toBe(false);
    const tenMarks = { ...twoLabels, trainingImages: [...nineMarks.trainingImages, image(['b'])] };
    expect(done(tenMarks)[0]).toBe(true);
  });

  it('needs both prompt texts beyond blanks', () => {
    expect(done({ ...empty, prompt: { about: 'Células HeLa', rules: '   \n', versions: [] } })[1]).toBe(false);
    expect(done({ ...empty, prompt: { about: 'Células HeLa', rules: 'Vivas: redondas', versions: [] } })[1]).toBe(true);
  });

  it('marks analysis on a done image and results on a done analysis', () => {
    expect(done({ ...empty, analyses: [analysis('done', ['pending'])] }).slice(2)).toEqual([false, true]);
    expect(done({ ...empty, analyses: [analysis('paused', ['error', 'done'])] }).slice(2)).toEqual([true, false]);
  });

  it('finds the current step and words the tooltips', () => {
    const steps = projectSteps({ ...empty, prompt: { about: 'a', rules: 'b', versions: [] } });
    expect(currentStep(steps)?.tab).toBe('training');
    expect(stepTooltip(steps[1], '⌘')).toBe('2. Prompt · listo (⌘ 2)');
    expect(stepTooltip(steps[0], 'Ctrl')).toBe('1. Entrenamiento · Marcá al menos 5 células de ejemplo por etiqueta (Ctrl 1)');
    expect(currentStep(steps.map((s) => ({ ...s, done: true })))).toBeNull();
    expect(collapseTooltip(true, 'Ctrl')).toBe('Expandir barra lateral (Ctrl B)');
    expect(collapseTooltip(false, '⌘')).toBe('Contraer barra lateral (⌘ B)');
  });
});

describe('sidebar helpers', () => {
  it.each([
    ['  3 ñandúes del río', '3Ñ'],
    ['Cultivo HeLa viabilidad', 'CH'],
    ['(piloto) células madre', 'CM'],
    ['', ''],
    ['Экран клеток', 'ЭК'],
  ])('initials of %j are %j', (name, initials) => {
    expect(projectInitials(name)).toBe(initials);
  });

  it('offers the ten newest other projects', () => {
    const summaries = Array.from({ length: 13 }, (_, i) => ({ id: `p_${i}` }) as ProjectSummary);
    const others = switcherProjects(summaries, 'p_1');
    expect(others).toHaveLength(10);
    expect(others.map((s) => s.id)).not.toContain('p_1');
    expect(others[1].id).toBe('p_2');
  });

  it('shows the document count only when there are documents', () => {
    expect(documentsLabel(0)).toBe('Documentos');
    expect(documentsLabel(3)).toBe('Documentos · 3');
  });

  it('sets an item title only when collapsed or when it says more', () => {
    expect(itemTitle(false, 'Configuración', 'Configuración')).toBeUndefined();
    expect(itemTitle(true, 'Configuración', 'Configuración')).toBe('Configuración');
    expect(itemTitle(false, 'Prompt', '2. Prompt · listo (Ctrl 2)')).toBe('2. Prompt · listo (Ctrl 2)');
  });

  it('takes mod+B in either case, never while typing', () => {
    expect(isCollapseShortcut({ key: 'B', metaKey: false, ctrlKey: true }, false)).toBe(true);
    expect(isCollapseShortcut({ key: 'b', metaKey: true, ctrlKey: false }, false)).toBe(true);
    expect(isCollapseShortcut({ key: 'b', metaKey: false, ctrlKey: true }, true)).toBe(false);
    expect(isCollapseShortcut({ key: 'b', metaKey: false, ctrlKey: false }, false)).toBe(false);
  });
});
