// What the sidebar shows about a project: its four workflow steps with their
// done flags, the step to do next, tooltips, the switcher's project list and
// the initials that stand for the open project when the sidebar is collapsed.

import { trainingMarksByLabel } from '../../project/model';
import type { Project, ProjectSummary } from '../../project/types';

export type StepTab = 'training' | 'prompt' | 'analysis' | 'results';

export interface ProjectStep {
  /** 1 to 4. */
  number: number;
  tab: StepTab;
  caption: string;
  hint: string;
  done: boolean;
}

export const SIDEBAR_WIDTH_EXPANDED = 204;
export const SIDEBAR_WIDTH_COLLAPSED = 56;
export const MIN_MARKS_PER_LABEL = 5;
export const SWITCHER_LIMIT = 10;

type StepSource = Pick<Project, 'labels' | 'trainingImages' | 'prompt' | 'analyses'>;

/** At least one label, and every label with at least five hand marks. */
export function trainingComplete(project: Pick<Project, 'labels' | 'trainingImages'>): boolean {
  if (project.labels.length === 0) return false;
  for (const examples of trainingMarksByLabel(project).values()) {
    if (examples.length < MIN_MARKS_PER_LABEL) return false;
  }
  return true;
}

export function projectSteps(project: StepSource): ProjectStep[] {
  const about = project.prompt?.about ?? '';
  const rules = project.prompt?.rules ?? '';
  return [
    {
      number: 1,
      tab: 'training',
      caption: 'Entrenamiento',
      hint: 'Marcá al menos 5 células de ejemplo por etiqueta',
      done: trainingComplete(project),
    },
    {
      number: 2,
      tab: 'prompt',
      caption: 'Prompt',
      hint: 'Escribí de qué se trata y cómo decidir cada etiqueta',
      done: about.trim() !== '' && rules.trim() !== '',
    },
    {
      number: 3,
      tab: 'analysis',
      caption: 'Análisis',
      hint: 'Cargá un lote de fotos y dejá que la IA cuente',
      done: project.analyses.some((a) => (a.images ?? []).some((img) => img.status === 'done')),
    },
    {
      number: 4,
      tab: 'results',
      caption: 'Resultados',
      hint: 'Revisá métricas, correcciones y exportá',
      done: project.analyses.some((a) => a.status === 'done'),
    },
  ];
}

/** The first step that is not done; null when all are. */
export function currentStep(steps: readonly ProjectStep[]): ProjectStep | null {
  return steps.find((s) => !s.done) ?? null;
}

/** "1. Entrenamiento · listo (Ctrl 1)". */
export function stepTooltip(step: ProjectStep, modLabel: string): string {
  return `${step.number}. ${step.caption} · ${step.done ? 'listo' : step.hint} (${modLabel} ${step.number})`;
}

export function documentsLabel(documentCount: number): string {
  return documentCount > 0 ? `Documentos · ${documentCount}` : 'Documentos';
}

export function documentsTooltip(modLabel: string): string {
  return `Documentos: papers para extraer criterios y armar el prompt (${modLabel} 5)`;
}

export function contextTooltip(modLabel: string): string {
  return `Contexto: notas del equipo y bitácora del proyecto, guardadas en CONTEXTO.md (${modLabel} 6)`;
}

export function collapseTooltip(collapsed: boolean, modLabel: string): string {
  return `${collapsed ? 'Expandir' : 'Contraer'} barra lateral (${modLabel} B)`;
}

/** The other projects offered by the switcher: newest first, at most ten. */
export function switcherProjects(summaries: readonly ProjectSummary[], openId: string | null | undefined): ProjectSummary[] {
  return summaries.filter((s) => s.id !== openId).slice(0, SWITCHER_LIMIT);
}

const STARTS_WITH_LETTER_OR_DIGIT = /^[\p{L}\p{N}]/u;

/** Up to two upper-case initials of the words that begin with a letter or digit. */
export function projectInitials(name: string): string {
  return name
    .split(/\s+/)
    .filter((word) => STARTS_WITH_LETTER_OR_DIGIT.test(word))
    .slice(0, 2)
    .map((word) => Array.from(word)[0].toUpperCase())
    .join('');
}

/** Whether an item's tooltip is worth setting: collapsed, or it says more than the label. */
export function itemTitle(collapsed: boolean, label: string, tooltip: string | undefined): string | undefined {
  if (!tooltip) return undefined;
  return collapsed || tooltip.length > label.length ? tooltip : undefined;
}

/** Mod+B (Command or Control, either case) outside editable fields. */
export function isCollapseShortcut(e: { key: string; metaKey: boolean; ctrlKey: boolean }, editable: boolean): boolean {
  return (e.metaKey || e.ctrlKey) && e.key.toLowerCase() === 'b' && !editable;
}
