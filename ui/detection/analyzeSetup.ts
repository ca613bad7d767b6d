// What the analyze dialog shows before a draft analysis first runs: the
// images, calls and money it will take, what blocks the run and what is
// doubtful; the spending cap as the user types it; and the raise-cap
// proposal once a run has paused at its cap. Money is compared and rounded
// in whole cents.

import { PROVIDERS, modelDisplayName } from '../providers/catalog';
import { CostEstimator, analysisPrice, analysisSpent, averageCellsPerImage, costFromUsage, formatUsd, priceForModel, usdToCents, type PriceOverrides } from '../project/prices';
import { countTrainingMarks, trainingMarksByLabel } from '../project/model';
import type { Analysis, AnalysisImage, LocalModelSettings, Price, Project, Usage } from '../project/types';
import { formatInt, pluralize } from '../shell/format';
import { detectionModeText, isLocalModelVerified } from './detectionMode';
import { tilesForImage } from './detectImage';

/** Fewer hand-marked examples than this per label draws a warning. */
export const FEW_EXAMPLES = 5;

/** The key states that block a run (the store's `keyStatus`). */
export type KeyState = 'unknown' | 'missing' | 'checking' | 'valid' | 'invalid' | 'offline';

export interface AnalyzeInput {
  project: Project;
  analysis: Analysis;
  prices: PriceOverrides;
  localModel: LocalModelSettings | undefined;
  keyStatus: KeyState;
  online: boolean;
  desktop: boolean;
  /** The cap field's text as typed. */
  capText: string;
}

/** A cap typed by the user: none (empty), a valid amount, or invalid. */
export type CapField = { kind: 'none' } | { kind: 'valid'; value: number } | { kind: 'invalid' };

const DECIMAL = /^(\d+(\.\d*)?|\.\d+)$/;

/**
 * Reads a money amount typed by the user: blanks around it are ignored and
 * the first comma is the decimal mark ("1,5" is 1.5). Only plain decimal
 * figures count (no signs, exponents or hexadecimal).
 */
export function readUsdText(text: string): number | undefined {
  const t = text.trim().replace(',', '.');
  if (!DECIMAL.test(t)) return undefined;
  const value = Number(t);
  return Number.isFinite(value) ? value : undefined;
}

/** The cap field: empty means no cap; otherwise an amount above 0. */
export function readCapField(text: string): CapField {
  if (text.trim() === '') return { kind: 'none' };
  const value = readUsdText(text);
  return value !== undefined && value > 0 ? { kind: 'valid', value } : { kind: 'invalid' };
}

/** The price the analysis is charged at (frozen at its first start, else its model's, else the project's). */
export function frozenPrice(analysis: Analysis, project: Pick<Project, 'model'>, prices: PriceOverrides): Price | undefined {
  return analysisPrice(analysis, project.model, prices);
}

/**
 * US$ spent by an analysis so far, the amount its spending cap is held to:
 * 0 in local mode or without a price or usage.
 */
export function spentCost(analysis: Analysis, projectModel: string | undefined, prices: PriceOverrides): number {
  if ((analysis.mode ?? 'cloud') === 'local') return 0;
  return analysisSpent(analysis, analysisPrice(analysis, projectModel, prices)) ?? 0;
}

export interface AnalyzeSetup {
  pending: AnalysisImage[];
  title: string;
  estimate: Usage;
  average: number;
  tiles: number;
  big: number;
  price: Price | undefined;
  /** US$; undefined without a price. */
  estimatedCost: number | undefined;
  frozenPrice: Price | undefined;
  spent: number;
  cap: CapField;
  /** The note under the tiles; `priceKnown` false means the "unknown price" note with its link. */
  note: { priceKnown: true; text: string } | { priceKnown: false; model: string };
  tilingBanner: string | null;
  rows: { label: string; value: string }[];
  blocking: string[];
  warnings: string[];
  info: string;
  /** The "Configurar API key" button. */
  offerKeySetup: boolean;
  canAnalyze: boolean;
}

function providerName(id: string): string {
  return PROVIDERS.find((p) => p.id === id)?.name ?? id;
}

function imagesText(n: number): string {
  return pluralize(n, 'imagen', 'imágenes');
}

/** Everything the dialog shows, computed afresh on every render. */
export function analyzeSetup(input: AnalyzeInput): AnalyzeSetup {
  const { project, analysis, prices, localModel, keyStatus, online, desktop, capText } = input;
  const mode = project.detectionMode ?? 'cloud';
  const local = mode === 'local';
  const needsCellpose = mode === 'hybrid' || local;
  const provider = providerName(project.provider);

  const pending = analysis.images.filter((i) => i.status === 'pending');
  const estimate = CostEstimator(project, pending);
  const average = averageCellsPerImage(project);
  let tiles = 0;
  let big = 0;
  for (const image of pending) {
    const n = tilesForImage(project, image).length;
    tiles += n;
    if (n > 1) big++;
  }

  const version = project.prompt.versions.find((v) => v.id === project.prompt.baseVersionId);
  const marks = countTrainingMarks(project);
  const byLabel = trainingMarksByLabel(project);
  const few = project.labels.filter((l) => (byLabel.get(l.id)?.length ?? 0) < FEW_EXAMPLES);

  const price = priceForModel(project.model, prices);
  const estimatedCost = local ? 0 : costFromUsage(estimate, price);
  const frozen = frozenPrice(analysis, project, prices);
  const spent = analysisSpent(analysis, frozen) ?? 0;
  const cap = readCapField(capText);

  const note: AnalyzeSetup['note'] = price
    ? {
        priceKnown: true,
        text:
          `Estimación aproximada con ${formatUsd(price.input)} / ${formatUsd(price.output)} por millón de tokens (entrada / salida), ` +
          `≈ ${formatInt(estimate.inputTokens + estimate.outputTokens)} tokens en total y ≈ ${pluralize(Math.round(average), 'célula', 'células')} por imagen` +
          (average === 150 ? ' (valor por defecto: todavía no hay análisis terminados)' : ' (promedio de análisis anteriores)') +
          '. El consumo real queda registrado en los resultados.',
      }
    : { priceKnown: false, model: project.model };

  const tilingBanner =
    big > 0
      ? `${pluralize(big, 'imagen grande se corta', 'imágenes grandes se cortan')} en mosaicos: ${formatInt(tiles)} mosaicos en total para ${imagesText(pending.length)}. Se configura en Prompt → Modo de detección.`
      : null;

  const modeText = detectionModeText(mode);
  const rows = [
    {
      label: 'Modo',
      value: modeText.label + (local ? ' · sin costo, no se envían imágenes' : mode === 'hybrid' ? ' · Cellpose ubica, la IA clasifica' : ''),
    },
    { label: 'Proveedor', value: `${provider} · ${modelDisplayName(project.model)}` },
    { label: 'Prompt', value: version ? `Versión «${version.name}»` : 'Sin versión guardada' },
    {
      label: 'Ejemplos',
      value: `${pluralize(marks, 'ejemplo', 'ejemplos')} en ${pluralize(project.labels.length, 'etiqueta', 'etiquetas')}`,
    },
  ];

  const blocking: string[] = [];
  if (!local) {
    if (!online) blocking.push('No hay conexión a internet.');
    if (keyStatus === 'missing') blocking.push(`Falta la API key de ${provider}.`);
    else if (keyStatus === 'invalid') blocking.push(`La API key de ${provider} no es válida.`);
  }
  if (needsCellpose && !desktop) blocking.push('El modelo local (Cellpose) solo funciona en la app de escritorio.');
  if (project.labels.length === 0) blocking.push('No hay etiquetas: creálas en Entrenamiento.');

  const warnings: string[] = [];
  if (needsCellpose && desktop && !isLocalModelVerified(localModel)) {
    warnings.push('Cellpose no está verificado en este equipo: probalo en Configuración → Modelo local.');
  }
  if (project.labels.length > 0 && marks === 0) {
    warnings.push('No hay ejemplos marcados: la IA solo va a usar el texto del prompt.');
  } else if (few.length > 0) {
    warnings.push(`Pocos ejemplos en ${few.map((l) => `«${l.name}»`).join(', ')} (recomendado: 5 o más).`);
  }
  const about = project.prompt.about.trim();
  const rules = project.prompt.rules.trim();
  if (about === '' || rules === '') warnings.push('El prompt está incompleto («De qué se trata» o «Lógica y reglas» vacío).');
  if (!version && (about !== '' || rules !== '')) {
    warnings.push('El prompt no está guardado como versión: el análisis quedará registrado como «Sin versión guardada».');
  }
  if (cap.kind === 'valid' && !local && !frozen) {
    warnings.push(
      `No se conoce el precio de ${analysis.model ?? project.model}: el tope de gasto no se puede aplicar y el análisis no se va a pausar. Cargá el precio en Configuración.`,
    );
  }
  // Compared in whole cents, as both amounts are shown.
  if (cap.kind === 'valid' && estimatedCost !== undefined && usdToCents(spent + estimatedCost) > usdToCents(cap.value)) {
    warnings.push(
      `La estimación (${formatUsd(spent + estimatedCost)}) supera el tope de ${formatUsd(cap.value)}: el análisis se va a pausar antes de terminar.`,
    );
  }

  const info = local
    ? 'Las imágenes se procesan en este equipo con Cellpose. Podés pausar y retomar en cualquier momento.'
    : `Las imágenes se envían a ${provider} para el análisis${mode === 'hybrid' ? ', con las células candidatas numeradas' : ''}. Podés pausar y retomar en cualquier momento.`;

  return {
    pending,
    title: `Analizar ${imagesText(pending.length)}`,
    estimate,
    average,
    tiles,
    big,
    price,
    estimatedCost,
    frozenPrice: frozen,
    spent,
    cap,
    note,
    tilingBanner,
    rows,
    blocking,
    warnings,
    info,
    offerKeySetup: !local && (keyStatus === 'missing' || keyStatus === 'invalid'),
    canAnalyze: blocking.length === 0 && pending.length > 0 && cap.kind !== 'invalid',
  };
}

/**
 * The cap to store on confirming: the valid cap, or none for an empty or
 * invalid field; `changed` tells whether it differs from the stored one.
 */
export function capToStore(analysis: Pick<Analysis, 'costCapUsd'>, cap: CapField): { value: number | undefined; changed: boolean } {
  const value = cap.kind === 'valid' ? cap.value : undefined;
  return { value, changed: value !== analysis.costCapUsd };
}

/** An amount's cents with float noise removed before rounding up (4.9995 → 500, 1.2000000000000002 → 120). */
function centsUp(amount: number): number {
  return Math.ceil(Number((amount * 100).toPrecision(12)));
}

/**
 * The raise-cap proposal: the largest of twice the cap, one and a half
 * times what was spent, and US$ 1, rounded up to whole cents and written
 * as plain decimal text ("1.5", "5", "1").
 */
export function proposedCapText(cap: number | undefined, spent: number | undefined): string {
  const cents = Math.max(centsUp(2 * (cap ?? 0)), centsUp(1.5 * (spent ?? 0)), 100);
  return String(cents / 100);
}

/** Two amounts compared after dropping float noise beyond 12 significant digits. */
function above(a: number, b: number): boolean {
  return Number(a.toPrecision(12)) > Number(b.toPrecision(12));
}

/**
 * The new cap of the raise-cap dialog: with "Quitar el tope" ticked always
 * valid (no cap); otherwise an amount above what was spent.
 */
export function readNewCap(text: string, spent: number, remove: boolean): { valid: boolean; value: number | undefined } {
  if (remove) return { valid: true, value: undefined };
  const value = readUsdText(text);
  if (value === undefined || !above(value, spent)) return { valid: false, value: undefined };
  return { valid: true, value };
}
