// Fixtures for the results tests, and the shared in-memory records host.

import { newProject } from '../project/model';
import type { Analysis, AnalysisImage, Project } from '../project/types';

export function testImage(id: string, extra: Partial<AnalysisImage> = {}): AnalysisImage {
  return { id, name: `${id}.tif`, width: 100, height: 100, status: 'done', detections: [], ...extra };
}

export function testAnalysis(images: AnalysisImage[], extra: Partial<Analysis> = {}): Analysis {
  return { id: 'a_1', name: 'Lote 1', createdAt: 1, status: 'done', images, ...extra };
}

export function testProject(analyses: Analysis[], extra: Partial<Project> = {}): Project {
  return { ...newProject({ name: 'P', description: '', provider: 'gemini', model: 'm' }, 1), id: 'p_1', analyses, ...extra };
}

export { installTestHost, type TestHostState } from '../project/testHost';
