// Fixtures for the training tests, and the shared in-memory records host.

import { newProject } from '../project/model';
import type { Label, Mark, Project, TrainingImage } from '../project/types';

export function trainingImage(id: string, marks: Mark[] = [], extra: Partial<TrainingImage> = {}): TrainingImage {
  return { id, name: `${id}.png`, width: 200, height: 100, addedAt: 1, marks, ...extra };
}

export function mark(id: string, labelId: string, extra: Partial<Mark> = {}): Mark {
  return { id, shape: 'rect', x: 0.1, y: 0.1, w: 0.2, h: 0.2, labelId, ...extra };
}

export function label(id: string, name: string, color = '#22d3ee'): Label {
  return { id, name, description: '', color };
}

export function trainingProject(extra: Partial<Project> = {}): Project {
  return { ...newProject({ name: 'P', description: '', provider: 'gemini', model: 'm' }, 1), id: 'p_1', ...extra };
}

export { installTestHost as installTrainingHost, type TestHostState as TrainingHostState } from '../project/testHost';
