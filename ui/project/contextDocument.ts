// The project's context document (CONTEXTO.md): team notes, current state,
// labels, prompt, bibliography, analyses, what hand corrections showed and
// the journal, as Markdown. Also the notes and lessons that go with the AI
// requests that read literature. Registers the journal and the document with
// the store's save.

import { computeReferenceAccuracy } from './referenceMatching';
import { analysisStats } from './metrics';
import { formatInt, formatPercent, MISSING, pluralize } from '../shell/format';
import { formatCitation } from './citation';
import { aiText, analysisAiText, appendJournal, diffProjects, modeText } from './journal';
import { countTrainingMarks, defaultMetaFields, projectContext, trainingMarksByLabel } from './model';
import { setSaveHooks } from './storeHooks';
import type { Analysis, Label, Project } from './types';

export const CONTEXT_FILE_NAME = 'CONTEXTO.md';

const DELETED_LABEL = 'etiqueta borrada';
const NONE = '—';

// Made on first use (not at load), so that they take the time zone in force then.
let dateTimeFormat: Intl.DateTimeFormat | undefined;
let dateFormat: Intl.DateTimeFormat | undefined;

/** "05/03/2025, 14:07": two-digit day, month, hour and minute, 24-hour clock. */
export function formatContextDateTime(t: number): string {
  dateTimeFormat ??= new Intl.DateTimeFormat('es-AR', {
    day: '2-digit',
    month: '2-digit',
    year: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
    hourCycle: 'h23',
  });
  return dateTimeFormat.format(t);
}

/** "05/03/2025". */
export function formatContextDate(t: number): string {
  dateFormat ??= new Intl.DateTimeFormat('es-AR', { day: '2-digit', month: '2-digit', year: 'numeric' });
  return dateFormat.format(t);
}

/** A table cell: "|" escaped, line breaks with the blanks around them made one blank. */
export function escapeCell(text: string): string {
  return text.replace(/\|/g, '\\|').replace(/\s*\n\s*/g, ' ');
}

function row(cells: readonly string[]): string {
  return `| ${cells.map(escapeCell).join(' | ')} |`;
}

/** Two decimals with a decimal comma, or `missing` when not finite. */
function twoDecimals(n: number, missing: string): string {
  return Number.isFinite(n) ? n.toFixed(2).replace('.', ',') : missing;
}

function bump(map: Map<string, number>, key: string): void {
  map.set(key, (map.get(key) ?? 0) + 1);
}

/** The first three entries by count, equal counts in first-seen order. */
function topThree(map: Map<string, number>): [string, number][] {
  return [...map.entries()]
    .map((entry, index) => ({ entry, index }))
    .sort((a, b) => b.entry[1] - a.entry[1] || a.index - b.index)
    .slice(0, 3)
    .map((x) => x.entry);
}

function referenceLabels(analysis: Analysis, project: Project): Label[] {
  return analysis.labelsSnapshot && analysis.labelsSnapshot.length > 0 ? analysis.labelsSnapshot : project.labels;
}

/** What the hand corrections and reference counts of the project's analyses showed, in sentences. */
export function correctionLessons(project: Project): string[] {
  const names = new Map(project.labels.map((l) => [l.id, l.name]));
  const nameOf = (id: string) => names.get(id) ?? DELETED_LABEL;
  let aiTotal = 0;
  const deleted = new Map<string, number>();
  const relabelled = new Map<string, number>();
  const pairs = new Map<string, [string, string]>();
  const added = new Map<string, number>();
  for (const analysis of project.analyses) {
    for (const image of analysis.images) {
      if (image.status !== 'done') continue;
      for (const d of image.detections ?? []) {
        if (d.source === 'ai') {
          aiTotal += 1;
          if (d.deleted === true) bump(deleted, d.aiLabelId ?? d.labelId);
          else if (d.aiLabelId !== undefined && d.aiLabelId !== d.labelId) {
            const key = `${d.aiLabelId}\u0000${d.labelId}`;
            pairs.set(key, [d.aiLabelId, d.labelId]);
            bump(relabelled, key);
          }
        } else if (d.deleted !== true) {
          bump(added, d.labelId);
        }
      }
    }
  }

  const lessons: string[] = [];
  for (const [key, n] of topThree(relabelled)) {
    const [ai, final] = pairs.get(key)!;
    lessons.push(`La IA marcó como «${nameOf(ai)}» ${formatInt(n)} ${n === 1 ? 'célula que era' : 'células que eran'} «${nameOf(final)}».`);
  }
  const listed = (map: Map<string, number>) =>
    topThree(map)
      .map(([id, n]) => `«${nameOf(id)}» (${formatInt(n)})`)
      .join(', ');
  const c = [...deleted.values()].reduce((s, n) => s + n, 0);
  if (c > 0) {
    const head = c === 1 ? 'Se borró 1 detección' : `Se borraron ${formatInt(c)} detecciones`;
    const share = formatPercent(c / Math.max(aiTotal, 1));
    lessons.push(`${head} de la IA por no ser células válidas (${share} de lo que detectó); sobre todo ${listed(deleted)}.`);
  }
  const l = [...added.values()].reduce((s, n) => s + n, 0);
  if (l > 0) {
    const head = l === 1 ? 'Se agregó a mano 1 célula' : `Se agregaron a mano ${formatInt(l)} células`;
    lessons.push(`${head} que la IA no vio; sobre todo ${listed(added)}.`);
  }
  for (const analysis of project.analyses) {
    if (!analysis.images.some((i) => i.reference?.complete === true)) continue;
    const accuracy = computeReferenceAccuracy(analysis, referenceLabels(analysis, project));
    const n = accuracy.images.length;
    if (n === 0) continue;
    const images = n === 1 ? '1 imagen' : `${n} imágenes`;
    lessons.push(
      `En «${analysis.name}», contra el conteo a mano de ${images}: encontró ${formatPercent(accuracy.recall)} de las células, ` +
        `${formatPercent(1 - accuracy.precision)} de lo que marcó no eran células, F1 ${twoDecimals(accuracy.f1, MISSING)}.`,
    );
  }
  return lessons;
}

/** The team notes and the correction lessons for AI requests; "" when both are empty. */
export function aiContextNotes(project: Project): string {
  const notes = projectContext(project).notes.trim();
  const lessons = correctionLessons(project);
  const parts: string[] = [];
  if (notes) parts.push(`Notas del equipo sobre este proyecto:\n${notes}`);
  if (lessons.length > 0) parts.push(['Lo que mostraron las correcciones de análisis anteriores:', ...lessons.map((l) => `- ${l}`)].join('\n'));
  return parts.join('\n\n');
}

function stateLines(project: Project): string[] {
  const lines = ['## Estado actual', ''];
  const description = project.description.trim();
  if (description) lines.push(`- **Descripción:** ${description}`);
  lines.push(`- **Creado:** ${formatContextDate(project.createdAt)}`);
  lines.push(`- **IA:** ${aiText(project)} · ${modeText(project.detectionMode)}`);
  lines.push(
    `- **Calibración:** ${
      project.pixelSizeUm !== undefined && project.pixelSizeUm !== null
        ? `${String(project.pixelSizeUm)} µm/píxel`
        : 'sin calibrar (los tamaños se informan en píxeles)'
    }`,
  );
  const fields = project.metaFields && project.metaFields.length > 0 ? project.metaFields : defaultMetaFields;
  lines.push(`- **Datos por imagen:** ${fields.join(', ')}`);
  lines.push(
    `- **Entrenamiento:** ${pluralize(project.trainingImages.length, 'imagen', 'imágenes')}, ${pluralize(countTrainingMarks(project), 'célula', 'células')} de ejemplo`,
  );
  lines.push('');
  return lines;
}

function labelLines(project: Project): string[] {
  const lines = ['### Etiquetas', ''];
  if (project.labels.length === 0) return [...lines, '_Sin etiquetas._', ''];
  const marks = trainingMarksByLabel(project);
  lines.push('| Etiqueta | Criterio | Ejemplos |', '|---|---|---|');
  for (const label of project.labels) {
    lines.push(row([label.name, (label.description ?? '').trim() || NONE, formatInt(marks.get(label.id)?.length ?? 0)]));
  }
  lines.push('');
  return lines;
}

function promptLines(project: Project): string[] {
  const prompt = project.prompt;
  const base = prompt.baseVersionId !== undefined ? prompt.versions.find((v) => v.id === prompt.baseVersionId) : undefined;
  const changed = !base || base.about !== prompt.about || base.rules !== prompt.rules;
  const heading = base ? `### Prompt vigente (versión «${base.name}»${changed ? ', con cambios sin guardar' : ''})` : '### Prompt vigente';
  const lines = [
    heading,
    '',
    `**De qué se trata:** ${prompt.about.trim() || '_sin completar_'}`,
    '',
    '**Lógica y reglas:**',
    '',
    prompt.rules.trim() || '_sin completar_',
    '',
  ];
  if (prompt.versions.length > 0) {
    lines.push(`Versiones guardadas: ${prompt.versions.map((v) => `«${v.name}» (${formatContextDate(v.createdAt)})`).join(', ')}.`, '');
  }
  return lines;
}

function bibliographyLines(project: Project): string[] {
  const done = (project.documents ?? []).filter((d) => d.status === 'done');
  if (done.length === 0) return [];
  return ['### Bibliografía', '', ...done.map((d) => `- ${formatCitation(d)}`), ''];
}

function analysisRow(analysis: Analysis, project: Project): string {
  const stats = analysisStats(analysis, project.labels);
  const accuracy = analysis.images.some((i) => i.reference?.complete === true)
    ? computeReferenceAccuracy(analysis, referenceLabels(analysis, project))
    : undefined;
  const f1 = accuracy && accuracy.images.length > 0 ? twoDecimals(accuracy.f1, NONE) : NONE;
  return row([
    `${analysis.name}${analysis.locked ? ' (bloqueado)' : ''}`,
    formatContextDate(analysis.startedAt ?? analysis.createdAt),
    `${formatInt(stats.doneCount)}/${formatInt(stats.imageCount)}`,
    formatInt(stats.total),
    analysisAiText(analysis),
    analysis.promptVersionName || NONE,
    Number.isFinite(stats.quality.rate) ? formatPercent(stats.quality.rate) : NONE,
    f1,
  ]);
}

function analysisLines(project: Project): string[] {
  const run = project.analyses.filter((a) => a.status !== 'draft');
  if (run.length === 0) return ['### Análisis', '', '_Todavía no hay análisis._', ''];
  return [
    '### Análisis',
    '',
    '| Análisis | Fecha | Imágenes | Células | IA | Prompt | Corregido a mano | F1 vs. referencia |',
    '|---|---|---|---|---|---|---|---|',
    ...run.map((a) => analysisRow(a, project)),
    '',
  ];
}

function journalLines(project: Project): string[] {
  const journal = projectContext(project).journal;
  if (journal.length === 0) return ['## Bitácora', '', '_Sin entradas todavía._'];
  const lines = ['## Bitácora', ''];
  for (let i = journal.length - 1; i >= 0; i--) {
    const e = journal[i];
    lines.push(
      `- ${formatContextDateTime(e.at)}${e.by ? ` · ${e.by}` : ''} · ${e.note ? '**Nota:** ' : ''}${e.text.replace(/[\r\n]+/g, ' ')}`,
    );
  }
  return lines;
}

/** The Markdown text of CONTEXTO.md; it ends with a newline. */
export function buildContextDocument(project: Project): string {
  const notes = projectContext(project).notes.trim();
  const lessons = correctionLessons(project);
  const lines = [
    `# ${project.name}`,
    '',
    '> Documento de contexto de Quorvel. Se actualiza solo cada vez que se guarda el proyecto. Las notas del equipo se editan en la app (Contexto); el resto lo genera la app. ' +
      `Última actualización: ${formatContextDateTime(project.updatedAt)}`,
    '',
    '## Notas del equipo',
    '',
    notes || '_Todavía no hay notas._',
    '',
    ...stateLines(project),
    ...labelLines(project),
    ...promptLines(project),
    ...bibliographyLines(project),
    ...analysisLines(project),
    '## Lo que muestran las correcciones',
    '',
    ...(lessons.length > 0 ? lessons.map((l) => `- ${l}`) : ['_Todavía no hay correcciones ni conteos de referencia._']),
    '',
    ...journalLines(project),
    '',
  ];
  return lines.join('\n');
}

setSaveHooks({
  journalForSave(lastSaved, next, by, at) {
    const items = diffProjects(lastSaved, next);
    return items.length > 0 ? appendJournal(projectContext(next), items, by, at) : undefined;
  },
  contextDocument: buildContextDocument,
});
