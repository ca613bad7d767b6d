// The AI side of the bibliography: the reading prompts, reading a stored PDF
// into cited items, single questions to a document, what a reading costs,
// putting items into the prompt or the labels (undoable), and the whole
// prompt proposal built from chosen items.

import { citeItem, documentItems, extractionOf, queriesOf } from '../project/citation';
import { aiContextNotes } from '../project/contextDocument';
import { LABEL_COLORS, makeId } from '../project/model';
import type {
  BibliographyDocument,
  DocumentStatus,
  Extraction,
  ExtractionItem,
  ItemEvidence,
  ItemKind,
  Label,
  Price,
  Project,
  PromptVersion,
  TargetedQuery,
  Usage,
} from '../project/types';
import { providerById } from '../providers/catalog';
import { callModel, type MessagePart } from '../providers/client';
import { ProviderError } from '../providers/errors';
import { readReplyJson } from '../providers/replyJson';
import { costFromUsage, priceForModel } from '../project/prices';
import { formatDate } from '../shell/format';
import { documentService } from '../shell/services';
import { setPromptTexts } from './versions';
import { blobToBase64, failureMessage, updateDocument, updateIfOpen, type ProjectHost } from './bibliography';

/** The host of the literature operations: the open project and the user's prices. */
export interface LiteratureHost extends ProjectHost {
  prices(): Readonly<Record<string, Price>>;
}

export type PromptSection = 'about' | 'rules';

// ---------- Kinds, statuses and names ----------

export const itemKinds: readonly ItemKind[] = ['context', 'sample', 'staining', 'imaging', 'label', 'rule', 'exclusion', 'quantitative', 'other'];

export const itemKindTitles: Readonly<Record<ItemKind, string>> = {
  context: 'Contexto y objetivo',
  sample: 'Muestra',
  staining: 'Tinciones y marcadores',
  imaging: 'Adquisición de imágenes',
  label: 'Categorías de células',
  rule: 'Reglas de conteo',
  exclusion: 'Qué excluir',
  quantitative: 'Valores reportados',
  other: 'Otros',
};

export const itemKindOrder: readonly ItemKind[] = itemKinds;
/** Kinds offered for "De qué se trata". */
export const promptItemKinds: readonly ItemKind[] = ['context', 'sample', 'staining', 'imaging', 'quantitative', 'other'];
/** Kinds offered for "Lógica y reglas". */
export const labelItemKinds: readonly ItemKind[] = ['label', 'rule', 'exclusion'];

export type ShownStatus = DocumentStatus | 'stale';

export const documentStatusTexts: Readonly<Record<ShownStatus, { text: string; color: 'faint' | 'accent' | 'ok' | 'danger' | 'warn' }>> = {
  pending: { text: 'Pendiente', color: 'faint' },
  analyzing: { text: 'Analizando', color: 'accent' },
  done: { text: 'Listo', color: 'ok' },
  error: { text: 'Con error', color: 'danger' },
  stale: { text: 'Interrumpido', color: 'warn' },
};

const PROMPT_SECTION_TITLES: Readonly<Record<PromptSection, string>> = { about: 'De qué se trata', rules: 'Lógica y reglas' };

export function promptSectionTitle(section: PromptSection): string {
  return PROMPT_SECTION_TITLES[section];
}

function isKind(value: unknown): value is ItemKind {
  return typeof value === 'string' && (itemKinds as readonly string[]).includes(value);
}

/** Lower case, without accents, guillemets or quotes, trimmed. */
export function normalizeName(text: string): string {
  return text
    .toLowerCase()
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .replace(/[«»"']/g, '')
    .trim();
}

export function findLabelByName(labels: readonly Label[], name: string | undefined): Label | undefined {
  if (!name) return undefined;
  const wanted = normalizeName(name);
  if (wanted === '') return undefined;
  return labels.find((l) => normalizeName(l.name) === wanted);
}

export function describeProjectLabels(labels: readonly Pick<Label, 'name' | 'description'>[]): string {
  if (labels.length === 0) return 'El proyecto todavía no tiene etiquetas.';
  return labels.map((l) => `- «${l.name}»${l.description.trim() ? `: ${l.description.trim()}` : ''}`).join('\n');
}

// ---------- Reading stored documents ----------

// A document's extraction and questions as stored, and the citations of its
// items, live with the project model, which the journal and CONTEXTO.md share.
export { authorSurname, citeItem, documentItems, extractionOf, queriesOf, shortCitation } from '../project/citation';

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function documentError(doc: BibliographyDocument): string | undefined {
  return typeof doc.error === 'string' && doc.error !== '' ? doc.error : undefined;
}

// ---------- Readings in progress ----------

/** Documents being read in this run of the program. */
export const readingsInProgress = new Set<string>();
const readingListeners = new Set<() => void>();

export function onReadingsChange(listener: () => void): () => void {
  readingListeners.add(listener);
  return () => readingListeners.delete(listener);
}

function setReading(docId: string, on: boolean): void {
  if (on) readingsInProgress.add(docId);
  else readingsInProgress.delete(docId);
  for (const listener of readingListeners) listener();
}

/** The status as shown: "stale" for a reading that the program's closing cut off. */
export function documentStatus(doc: BibliographyDocument): ShownStatus {
  const status: DocumentStatus = doc.status === 'analyzing' || doc.status === 'done' || doc.status === 'error' ? doc.status : 'pending';
  if (status === 'analyzing' && !readingsInProgress.has(doc.id)) return 'stale';
  return status;
}

// ---------- Prompts ----------

export const ITEM_JSON_SHAPE =
  '{"kind":"context|sample|staining|imaging|label|rule|exclusion|quantitative|other","title":"título corto","text":"texto listo para usar en un prompt","labelName":"nombre de etiqueta o null","evidence":[{"page":1,"quote":"cita textual"}]}';

export const EXTRACTION_RULES: readonly string[] = [
  'Reglas estrictas:',
  '- Usá SOLO información que está en el documento. No inventes ni completes con conocimiento general: si un dato no aparece, no lo incluyas.',
  '- Cada ítem debe tener al menos una evidencia: el número de página del archivo PDF (1 = primera página del archivo, no la numeración de la revista) y una cita textual breve (máximo 200 caracteres, en el idioma original).',
  '- Escribí title y text en español. text tiene que poder pegarse tal cual en las instrucciones para una IA que cuenta células en imágenes de microscopía.',
  '- Para kind "label" hacé un ítem por cada categoría de célula que el documento describe, con los criterios morfológicos o de tinción para reconocerla. En labelName usá el nombre exacto de una etiqueta existente del proyecto si corresponde; si no, un nombre corto en español.',
  '- labelName va en null para los demás tipos.',
  '- Respondé únicamente con JSON válido, sin texto adicional.',
];

type PromptProject = Pick<Project, 'name' | 'description' | 'prompt' | 'labels'>;

/** The request that reads a whole document. `notes` is the project's team notes and correction lessons. */
export function buildExtractionPrompt(project: PromptProject, notes: string): string {
  const description = project.description.trim();
  const about = project.prompt.about.trim();
  const lines = [
    'Sos un asistente de laboratorio que lee bibliografía científica para preparar el conteo automático de células en imágenes de microscopía.',
    'Proyecto del usuario:',
    `- Nombre: ${project.name}`,
    description ? `- Descripción: ${description}` : '',
    about ? `- De qué se trata (texto actual): ${about}` : '',
    '- Etiquetas actuales:',
    describeProjectLabels(project.labels),
    notes ? `\n${notes}` : '',
    'Leé el documento adjunto y extraé lo que sirva para describir la muestra y decidir cómo contar y clasificar células:',
    '- context: tipo de muestra y objetivo del conteo.',
    '- sample: línea celular, especie, tejido, condiciones de cultivo relevantes.',
    '- staining: tinciones y marcadores, qué marcan y en qué canal o color se ven.',
    '- imaging: microscopio, objetivo, aumento, resolución o µm por píxel si aparece.',
    '- label: categorías de células y cómo reconocer cada una.',
    '- rule: reglas y umbrales de conteo o clasificación.',
    '- exclusion: qué se excluye (células cortadas por el borde, superpuestas, restos, artefactos).',
    '- quantitative: valores reportados útiles como referencia (p. ej. % de viabilidad, densidad).',
    '- other: cualquier otro dato útil para el conteo.',
    'Como máximo 40 ítems; priorizá lo más útil para el conteo.',
    ...EXTRACTION_RULES,
    'Formato de respuesta:',
    `{"title":"título del documento o null","authors":["Apellido Inicial"],"year":2020,"journal":"revista o null","doi":"doi o null","summary":"3 a 5 frases en español: qué se cuenta, en qué muestra y con qué método","items":[${ITEM_JSON_SHAPE}]}`,
    'Si el documento no trata sobre células o microscopía, devolvé items vacío y explicalo en summary.',
  ];
  return lines.filter((line) => line !== '').join('\n');
}

/** The request of one question to a document. */
export function buildQueryPrompt(project: Pick<Project, 'labels'>, question: string): string {
  return [
    'Sos un asistente de laboratorio que extrae datos puntuales de bibliografía científica para el conteo de células en microscopía.',
    'Etiquetas actuales del proyecto:',
    describeProjectLabels(project.labels),
    '',
    `Extraé del documento adjunto únicamente lo que responde a este pedido: «${question.trim()}».`,
    'Es una extracción puntual, no una conversación: devolvé los datos encontrados y nada más.',
    '',
    ...EXTRACTION_RULES,
    '',
    `Formato de respuesta: {"notFound":false,"items":[${ITEM_JSON_SHAPE}]}`,
    'Si el documento no contiene esa información, respondé {"notFound":true,"items":[]}.',
  ].join('\n');
}

/** A chosen item with the document it comes from. */
export interface SelectedPair {
  doc: BibliographyDocument;
  item: ExtractionItem;
}

/** The request for a whole prompt built from chosen items. */
export function buildProposalPrompt(project: PromptProject, notes: string, pairs: readonly SelectedPair[]): string {
  const about = project.prompt.about.trim();
  const rules = project.prompt.rules.trim();
  return [
    'Sos un asistente de laboratorio. Con datos extraídos de bibliografía, proponé el texto de las instrucciones para una IA que detecta, clasifica y cuenta células en imágenes de microscopía.',
    '',
    'Texto actual del proyecto (integralo y mejoralo; conservá lo que no contradiga la bibliografía):',
    `De qué se trata: ${about || '(vacío)'}`,
    `Lógica y reglas: ${rules || '(vacío)'}`,
    'Etiquetas actuales:',
    describeProjectLabels(project.labels),
    '',
    ...(notes ? [notes, 'Tené en cuenta estas notas y correcciones: si un error repetido de la IA se puede evitar con una regla más clara, incluila.', ''] : []),
    'Datos de la bibliografía (cada uno con su fuente entre corchetes):',
    ...pairs.map(
      ({ doc, item }) =>
        `${citeItem(doc, item)} (${itemKindTitles[item.kind] ?? itemKindTitles.other}${item.labelName ? ` · ${item.labelName}` : ''}) ${item.title}: ${item.text}`,
    ),
    '',
    'Reglas:',
    '- Usá solo estos datos y el texto actual; no agregues información nueva.',
    '- Cada oración que salga de la bibliografía termina con su fuente tal como aparece, p. ej. [Smith et al. 2020, p. 4].',
    '- about: tipo de muestra, tinción, aumento y objetivo del conteo, en un párrafo.',
    '- rules: lista con guiones; criterio para decidir cada etiqueta y qué ignorar.',
    '- labels: descripción breve (1–2 oraciones) para las etiquetas EXISTENTES que la bibliografía ayuda a definir, con su nombre exacto.',
    '- newLabels: categorías que la bibliografía describe y el proyecto todavía no tiene.',
    '- Escribí en español. Respondé solo con JSON válido.',
    '',
    'Formato: {"about":"...","rules":"...","labels":[{"name":"...","description":"..."}],"newLabels":[{"name":"...","description":"..."}]}',
  ].join('\n');
}

// ---------- Replies ----------

export const NOT_JSON_TEXT = 'La respuesta del modelo no es JSON válido';

/**
 * The JSON value of a model's reply: a fenced block is the reply; text
 * before the first bracket, and on a second attempt after the last closing
 * one, is dropped.
 */
export function parseJsonReply(text: string): unknown {
  const read = readReplyJson(text);
  if (!read) throw new ProviderError('BAD_RESPONSE', NOT_JSON_TEXT);
  return read.value;
}

const QUOTE_LIMIT = 300;

function readEvidence(value: unknown): ItemEvidence[] {
  if (!Array.isArray(value)) return [];
  const out: ItemEvidence[] = [];
  for (const entry of value) {
    if (!isRecord(entry)) continue;
    const evidence: ItemEvidence = {};
    const raw = entry.page;
    const page = typeof raw === 'number' || typeof raw === 'string' ? Math.round(Number(raw)) : NaN;
    if (Number.isFinite(page) && page > 0) evidence.page = page;
    if (typeof entry.quote === 'string') {
      const quote = Array.from(entry.quote.trim()).slice(0, QUOTE_LIMIT).join('');
      if (quote !== '') evidence.quote = quote;
    }
    if (evidence.page !== undefined || evidence.quote !== undefined) out.push(evidence);
  }
  return out;
}

/** The items of a reply that have text, with known kinds, usable evidence and fresh ids. */
export function validateItems(value: unknown, newId: () => string = () => makeId('it_')): ExtractionItem[] {
  if (!Array.isArray(value)) return [];
  const items: ExtractionItem[] = [];
  for (const element of value) {
    if (!isRecord(element)) continue;
    const text = typeof element.text === 'string' ? element.text.trim() : '';
    if (text === '') continue;
    const kind: ItemKind = isKind(element.kind) ? element.kind : 'other';
    const title = typeof element.title === 'string' && element.title.trim() !== '' ? element.title.trim() : itemKindTitles[kind];
    const item: ExtractionItem = { id: newId(), kind, title, text, evidence: readEvidence(element.evidence) };
    if (kind === 'label' && typeof element.labelName === 'string' && element.labelName.trim() !== '') item.labelName = element.labelName.trim();
    items.push(item);
  }
  return items;
}

/** The reply's object, or an empty one for any other JSON value. */
function replyRecord(text: string): Record<string, unknown> {
  const value = parseJsonReply(text);
  return isRecord(value) ? value : {};
}

/** The extraction described by a reply (before provider, model, time and usage are known). */
export function extractionFromReply(text: string): Omit<Extraction, 'provider' | 'model' | 'at' | 'usage'> {
  const reply = replyRecord(text);
  const extraction: Omit<Extraction, 'provider' | 'model' | 'at' | 'usage'> = { items: validateItems(reply.items) };
  for (const field of ['title', 'journal', 'doi', 'summary'] as const) {
    if (typeof reply[field] === 'string') extraction[field] = reply[field] as string;
  }
  if (Array.isArray(reply.authors)) {
    extraction.authors = reply.authors.filter((a): a is string => typeof a === 'string' && a.trim() !== '').slice(0, 30);
  }
  const year = typeof reply.year === 'number' || typeof reply.year === 'string' ? Number(reply.year) : NaN;
  if (Number.isFinite(year) && year > 1800) extraction.year = year;
  return extraction;
}

// ---------- Citations and DOI ----------

export const DOI_RESOLVER = 'https://doi.org';

const RESOLVER_LINK = /^https?:\/\/(?:dx\.)?doi\.org\//i;
const BARE_DOI = /^(10\.\d{4,}(?:\.\d+)*)\/(\S+)$/;

/**
 * The resolver link of a stored DOI, or none. Only a trimmed value of the
 * form 10.NNNN…/suffix gets a link (a full resolver link is reduced to its
 * DOI first), and the suffix is percent-encoded, so a stored value can never
 * turn into another address or scheme; a suffix that is no valid text (a
 * lone surrogate) has no link.
 */
export function doiLink(doi: unknown): string | undefined {
  if (typeof doi !== 'string') return undefined;
  let bare = doi.trim();
  if (RESOLVER_LINK.test(bare)) {
    bare = bare.replace(RESOLVER_LINK, '');
    try {
      bare = decodeURIComponent(bare);
    } catch {
      return undefined;
    }
  }
  if (/[\u0000-\u001f\u007f]/.test(bare)) return undefined;
  const m = BARE_DOI.exec(bare);
  if (!m) return undefined;
  try {
    return `${DOI_RESOLVER}/${m[1]}/${encodeURIComponent(m[2])}`;
  } catch {
    // A lone half of a surrogate pair (a reply's "\ud800") can't be encoded.
    return undefined;
  }
}

// ---------- Costs ----------

export const READING_OUTPUT_TOKENS = 3500;

export interface DocumentEstimate {
  inputTokens: number;
  outputTokens: number;
  usd: number | undefined;
  pagesKnown: boolean;
}

export function estimateDocumentCost(
  project: Pick<Project, 'provider' | 'model' | 'labels'>,
  doc: Pick<BibliographyDocument, 'pages' | 'sizeBytes'>,
  prices: Readonly<Record<string, Price>>,
  outputTokens: number = READING_OUTPUT_TOKENS,
): DocumentEstimate {
  const pagesKnown = typeof doc.pages === 'number' && doc.pages > 0;
  const pages = pagesKnown ? (doc.pages as number) : Math.max(1, Math.round((doc.sizeBytes ?? 0) / 60000));
  const inputTokens = pages * (project.provider === 'gemini' ? 258 : 1600) + 1800 + 60 * project.labels.length;
  const usd = costFromUsage({ inputTokens, outputTokens }, priceForModel(project.model, prices));
  return { inputTokens, outputTokens, usd, pagesKnown };
}

export function usageCost(project: Pick<Project, 'model'>, usage: Usage | undefined, prices: Readonly<Record<string, Price>>): number | undefined {
  return costFromUsage(usage, priceForModel(project.model, prices));
}

export function providerName(project: Pick<Project, 'provider'>): string {
  return providerById(project.provider)?.name ?? project.provider;
}

// ---------- Reading and asking ----------

async function pdfPart(root: string, projectId: string, doc: BibliographyDocument): Promise<MessagePart> {
  const blob = await documentService.read(root, projectId, doc.id);
  return { kind: 'pdf', name: doc.name, base64: await blobToBase64(blob) };
}

/**
 * Reads a stored PDF with the project's model into an extraction that
 * replaces the previous one. A failure marks the document "error" with its
 * message and is thrown again.
 */
export async function analyzeDocument(host: LiteratureHost, doc: BibliographyDocument, now: () => number = Date.now): Promise<void> {
  const project = host.project();
  if (!project) return;
  const projectId = project.id;
  setReading(doc.id, true);
  updateDocument(host, projectId, doc.id, (d) => {
    const next: BibliographyDocument = { ...d, status: 'analyzing' };
    delete next.error;
    return next;
  });
  try {
    const part = await pdfPart(host.root(), projectId, doc);
    const reply = await callModel(project.provider, project.model, [part, { kind: 'text', text: buildExtractionPrompt(project, aiContextNotes(project)) }]);
    const extraction: Extraction = { ...extractionFromReply(reply.text), provider: project.provider, model: project.model, at: now(), usage: reply.usage };
    updateDocument(host, projectId, doc.id, (d) => ({ ...d, status: 'done', extraction }));
  } catch (err) {
    updateDocument(host, projectId, doc.id, (d) => ({ ...d, status: 'error', error: failureMessage(err) }));
    throw err;
  } finally {
    setReading(doc.id, false);
  }
}

/** Asks one question of a document; the answer goes first in its questions. Failures change nothing. */
export async function askDocument(host: LiteratureHost, doc: BibliographyDocument, question: string, now: () => number = Date.now): Promise<TargetedQuery> {
  const project = host.project();
  if (!project) throw new Error('No hay un proyecto abierto');
  const part = await pdfPart(host.root(), project.id, doc);
  const reply = await callModel(project.provider, project.model, [part, { kind: 'text', text: buildQueryPrompt(project, question) }]);
  const value = replyRecord(reply.text);
  const query: TargetedQuery = {
    id: makeId('q_'),
    question: question.trim(),
    items: value.notFound === true ? [] : validateItems(value.items),
    at: now(),
    usage: reply.usage,
  };
  updateDocument(host, project.id, doc.id, (d) => ({ ...d, queries: [query, ...queriesOf(d)] }));
  return query;
}

export function deleteQuery(host: ProjectHost, docId: string, queryId: string): void {
  const project = host.project();
  if (!project) return;
  updateDocument(host, project.id, docId, (d) => ({ ...d, queries: queriesOf(d).filter((q) => q.id !== queryId) }));
}

// ---------- Applying items ----------

/** The project with a change applied to one item, in the document's extraction and in its questions. */
export function updateItem(project: Project, docId: string, itemId: string, change: (item: ExtractionItem) => ExtractionItem): Project {
  const apply = (items: ExtractionItem[]) => items.map((i) => (i.id === itemId ? change(i) : i));
  return {
    ...project,
    documents: (project.documents ?? []).map((d) => {
      if (d.id !== docId) return d;
      const next = { ...d };
      const extraction = extractionOf(d);
      if (extraction) next.extraction = { ...extraction, items: apply(extraction.items) };
      if (Array.isArray(d.queries)) next.queries = queriesOf(d).map((q) => ({ ...q, items: apply(q.items) }));
      return next;
    }),
  };
}

export function markApplied(target: string): (item: ExtractionItem) => ExtractionItem {
  return (item) => (item.appliedTo?.includes(target) ? item : { ...item, appliedTo: [...(item.appliedTo ?? []), target] });
}

function unmarkApplied(target: string): (item: ExtractionItem) => ExtractionItem {
  return (item) => {
    const rest = (item.appliedTo ?? []).filter((t) => t !== target);
    const next: ExtractionItem = { ...item, appliedTo: rest };
    if (rest.length === 0) delete next.appliedTo;
    return next;
  };
}

/** Sets one prompt text, following the base-version rule. */
export function setPromptSection(project: Project, section: PromptSection, text: string): Project {
  return { ...project, prompt: setPromptTexts(project.prompt, { [section]: text }) };
}

/** Appends an item with its citation to a prompt text; answers the undo. */
export function applyItemToPrompt(host: ProjectHost, doc: BibliographyDocument, item: ExtractionItem, section: PromptSection): () => void {
  const project = host.project();
  if (!project) return () => undefined;
  const projectId = project.id;
  const before = project.prompt[section];
  const addition = section === 'rules' ? `- ${item.text} ${citeItem(doc, item)}` : `${item.text} ${citeItem(doc, item)}`;
  updateIfOpen(host, projectId, (p) => {
    const text = p.prompt[section].trimEnd();
    const next = setPromptSection(p, section, text === '' ? addition : `${text}\n${addition}`);
    return updateItem(next, doc.id, item.id, markApplied(section));
  });
  return () => updateIfOpen(host, projectId, (p) => updateItem(setPromptSection(p, section, before), doc.id, item.id, unmarkApplied(section)));
}

/** Puts an item with its citation into a label's description, creating the label when none matches; answers the undo. */
export function applyItemToLabel(host: ProjectHost, doc: BibliographyDocument, item: ExtractionItem, labelName: string): () => void {
  const project = host.project();
  if (!project) return () => undefined;
  const projectId = project.id;
  const description = `${item.text} ${citeItem(doc, item)}`;
  const found = findLabelByName(project.labels, labelName);
  if (found) {
    const target = `label:${found.id}`;
    const old = found.description;
    const setDescription = (p: Project, text: string) => ({ ...p, labels: p.labels.map((l) => (l.id === found.id ? { ...l, description: text } : l)) });
    updateIfOpen(host, projectId, (p) => updateItem(setDescription(p, description), doc.id, item.id, markApplied(target)));
    return () => updateIfOpen(host, projectId, (p) => updateItem(setDescription(p, old), doc.id, item.id, unmarkApplied(target)));
  }
  const label: Label = { id: makeId('l_'), name: labelName.trim(), color: LABEL_COLORS[project.labels.length % 10], description };
  const target = `label:${label.id}`;
  updateIfOpen(host, projectId, (p) => updateItem({ ...p, labels: [...p.labels, label] }, doc.id, item.id, markApplied(target)));
  return () =>
    updateIfOpen(host, projectId, (p) => {
      if (p.trainingImages.some((img) => img.marks.some((m) => m.labelId === label.id))) return p;
      return updateItem({ ...p, labels: p.labels.filter((l) => l.id !== label.id) }, doc.id, item.id, unmarkApplied(target));
    });
}

/** The documents from which something went into the prompt or the labels, in document order. */
export function documentsUsedInPrompt(project: Pick<Project, 'documents'>): BibliographyDocument[] {
  return (project.documents ?? []).filter((d) => documentItems(d).some((i) => (i.appliedTo ?? []).length > 0));
}

// ---------- Proposal ----------

export interface ProposedLabel {
  name: string;
  description: string;
}

export interface PromptProposal {
  about: string;
  rules: string;
  labels: ProposedLabel[];
  newLabels: ProposedLabel[];
  usage: Usage;
}

function proposedLabels(value: unknown): ProposedLabel[] {
  if (!Array.isArray(value)) return [];
  const out: ProposedLabel[] = [];
  for (const entry of value) {
    if (!isRecord(entry) || typeof entry.name !== 'string' || typeof entry.description !== 'string') continue;
    const name = entry.name.trim();
    const description = entry.description.trim();
    if (name !== '' && description !== '') out.push({ name, description });
  }
  return out;
}

/** The proposal a reply describes, its labels split by whether the project has them. */
export function proposalFromReply(text: string, labels: readonly Label[], usage: Usage): PromptProposal {
  const reply = replyRecord(text);
  const all = [...proposedLabels(reply.labels), ...proposedLabels(reply.newLabels)];
  const seen = new Set<string>();
  const unique = all.filter((l) => {
    const key = normalizeName(l.name);
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
  return {
    about: typeof reply.about === 'string' ? reply.about.trim() : '',
    rules: typeof reply.rules === 'string' ? reply.rules.trim() : '',
    labels: unique.filter((l) => findLabelByName(labels, l.name)),
    newLabels: unique.filter((l) => !findLabelByName(labels, l.name)),
    usage,
  };
}

/** One model call (text only) for a whole prompt built from the chosen items. Nothing is written. */
export async function proposePrompt(host: ProjectHost, pairs: readonly SelectedPair[]): Promise<PromptProposal> {
  const project = host.project();
  if (!project) throw new Error('No hay un proyecto abierto');
  const text = buildProposalPrompt(project, aiContextNotes(project), pairs);
  const reply = await callModel(project.provider, project.model, [{ kind: 'text', text }]);
  return proposalFromReply(reply.text, project.labels, reply.usage);
}

/** Keeps the current texts as a version before literature replaces them; answers its name, or none when both are blank. */
export function saveVersionBeforeLiterature(host: ProjectHost, now: number = Date.now()): string | undefined {
  const project = host.project();
  if (!project) return undefined;
  const { about, rules } = project.prompt;
  if (about.trim() === '' && rules.trim() === '') return undefined;
  const version: PromptVersion = { id: makeId('v_'), name: `Antes de bibliografía ${formatDate(now)}`, createdAt: now, about, rules };
  updateIfOpen(host, project.id, (p) => ({ ...p, prompt: { ...p.prompt, versions: [...p.prompt.versions, version] } }));
  return version.name;
}

export function applyProposedSection(host: ProjectHost, section: PromptSection, text: string): void {
  const project = host.project();
  if (project) updateIfOpen(host, project.id, (p) => setPromptSection(p, section, text));
}

export function applyProposedDescription(host: ProjectHost, name: string, description: string): void {
  const project = host.project();
  const label = project && findLabelByName(project.labels, name);
  if (!project || !label) return;
  updateIfOpen(host, project.id, (p) => ({ ...p, labels: p.labels.map((l) => (l.id === label.id ? { ...l, description } : l)) }));
}

export function createProposedLabel(host: ProjectHost, name: string, description: string): void {
  const project = host.project();
  if (!project || findLabelByName(project.labels, name)) return;
  const label: Label = { id: makeId('l_'), name: name.trim(), color: LABEL_COLORS[project.labels.length % 10], description };
  updateIfOpen(host, project.id, (p) => ({ ...p, labels: [...p.labels, label] }));
}

/** The marked items with their documents, in project order: extraction items first, then those of the questions, newest first. */
export function selectedPairs(docs: readonly BibliographyDocument[], selected: ReadonlySet<string>): SelectedPair[] {
  return docs.flatMap((doc) => documentItems(doc).filter((item) => selected.has(item.id)).map((item) => ({ doc, item })));
}
