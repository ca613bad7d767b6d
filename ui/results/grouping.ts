// Grouping of an analysis's done images by their per-image data fields
// (condition, replicate, time...): the field helpers the data table shares,
// the metric measured on each image, group summaries by image or by
// replicate (images of one replicate averaged first), the test that fits the
// groups, and the descriptive cross table of two fields.

import { densityPerMm2, effectivePixelSize } from '../images/calibration';
import { defaultMetaFields } from '../project/model';
import type { AnalysisImage, Label, Project } from '../project/types';
import { ownValue } from './metaRecord';
import type { AnalysisStats, StatsRow } from '../project/metrics';
import {
  oneWayAnova,
  pairwiseWelch,
  statsMean,
  statsMedian,
  statsSd,
  statsSem,
  welchTTest,
  type AnovaResult,
  type PairResult,
  type WelchResult,
} from './statistics';

export { defaultMetaFields };

/** Group key of the rows without a value. */
export const NO_VALUE_KEY = '(sin valor)';

export type GroupMetric =
  | { kind: 'total' }
  | { kind: 'label'; labelId: string }
  | { kind: 'pct'; labelId: string }
  /** Without a label id (or with an empty one): all cells. */
  | { kind: 'density'; labelId?: string };

export type GroupUnitKind = 'image' | 'replicate';

export interface GroupUnit {
  id: string;
  value: number;
  images: AnalysisImage[];
  /** For replicate units: the replicate value. */
  replicate?: string;
}

export interface GroupSummary {
  key: string;
  units: GroupUnit[];
  values: number[];
  n: number;
  mean: number;
  sd: number;
  sem: number;
  median: number;
  min: number;
  max: number;
  /** Rows of the group whose metric value was not finite, so left out. */
  skipped: number;
}

export interface GroupingResult {
  groups: GroupSummary[];
  missing: GroupSummary | null;
}

export interface GroupingOptions {
  field: string;
  metric: GroupMetric;
  unit: GroupUnitKind;
  repField?: string | null;
}

/** A group index, or "all" for every pair. */
export type GroupControl = number | 'all';

export type GroupTest =
  | { kind: 'none' }
  | { kind: 't'; welch: WelchResult }
  | { kind: 'anova'; anova: AnovaResult; pairs: PairResult[] };

export interface CrossCell {
  n: number;
  mean: number;
  sd: number;
}

export interface CrossTable {
  rows: string[];
  cols: string[];
  cell: (row: string, col: string) => CrossCell;
}

export function metaFieldsOf(project: Pick<Project, 'metaFields'>): string[] {
  return project.metaFields && project.metaFields.length > 0 ? [...project.metaFields] : [...defaultMetaFields];
}

/** The image's value for the field, trimmed; empty text when missing. */
export function metaValue(image: Pick<AnalysisImage, 'meta'>, field: string): string {
  const value: unknown = ownValue<unknown>(image.meta, field);
  if (typeof value === 'string') return value.trim();
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return '';
}

const collator = new Intl.Collator('es', { numeric: true, sensitivity: 'base' });

/** Spanish, numeric-aware (2 before 10), ignoring case and accents. */
export function compareValues(a: string, b: string): number {
  return collator.compare(a, b);
}

export function findReplicateField(fields: readonly string[]): string | null {
  return (
    fields.find((f) => /^r[eé]plica/i.test(f.trim())) ?? fields.find((f) => /replicate|^rep\b|^n$/i.test(f.trim())) ?? null
  );
}

/**
 * Whether the data table tags `field` as the replicate field: only when it
 * is that field and its name does not already say "réplica", so a column
 * named "Réplica" does not read "Réplica réplica".
 */
export function showsReplicateTag(field: string, replicate: string | null): boolean {
  return field === replicate && !/^r[eé]plica/i.test(field.trim());
}

export function distinctValues(images: readonly Pick<AnalysisImage, 'meta'>[], field: string): string[] {
  const values = new Set<string>();
  for (const image of images) {
    const value = metaValue(image, field);
    if (value !== '') values.add(value);
  }
  return [...values].sort(compareValues);
}

/** Over the done images: the first field other than the replicate field with two values or more, else any such field. */
export function defaultGroupField(analysis: { images: readonly AnalysisImage[] }, fields: readonly string[]): string | null {
  const done = analysis.images.filter((image) => image.status === 'done');
  const replicate = findReplicateField(fields);
  const varied = fields.filter((f) => distinctValues(done, f).length >= 2);
  return varied.find((f) => f !== replicate) ?? varied[0] ?? null;
}

// A key that names a control outranks one that only names the vehicle: in
// "cisplatino 5 µM + DMSO 0,1 %" against "control DMSO 0,1 %" the treated
// group carries the vehicle too.
const CONTROL_PATTERN = /control|ctrl|untreated|sin trat|basal|mock/i;
const VEHICLE_PATTERN = /veh[ií]culo|vehicle|dmso|pbs/i;

/** The first key that names a control, else the first that names a vehicle, else 0. */
export function guessControlIndex(keys: readonly string[]): number {
  for (const pattern of [CONTROL_PATTERN, VEHICLE_PATTERN]) {
    const index = keys.findIndex((key) => pattern.test(key));
    if (index >= 0) return index;
  }
  return 0;
}

/** The metric measured on one image row; NaN where it cannot be (no cells for a share, no calibration for a density). */
export function metricValue(row: StatsRow, metric: GroupMetric, project: Pick<Project, 'pixelSizeUm'>): number {
  switch (metric.kind) {
    case 'total':
      return row.total;
    case 'label':
      return row.counts[metric.labelId] ?? 0;
    case 'pct':
      return row.total > 0 ? ((row.counts[metric.labelId] ?? 0) / row.total) * 100 : NaN;
    case 'density': {
      const um = effectivePixelSize(row.image, project);
      if (um === undefined) return NaN;
      const count = metric.labelId ? (row.counts[metric.labelId] ?? 0) : row.total;
      return densityPerMm2(count, row.image, um);
    }
  }
}

export function metricLabel(metric: GroupMetric, labels: readonly Label[]): string {
  const name = (id: string): string => labels.find((l) => l.id === id)?.name ?? '?';
  switch (metric.kind) {
    case 'total':
      return 'Total de células';
    case 'label':
      return `Células «${name(metric.labelId)}»`;
    case 'pct':
      return `% «${name(metric.labelId)}»`;
    case 'density':
      return metric.labelId ? `Densidad «${name(metric.labelId)}» (cél/mm²)` : 'Densidad (cél/mm²)';
  }
}

export function metricUnit(metric: GroupMetric): string {
  if (metric.kind === 'pct') return '%';
  if (metric.kind === 'density') return 'cél/mm²';
  return 'células';
}

export function summarizeGroup(key: string, units: GroupUnit[], skipped: number): GroupSummary {
  const values = units.map((u) => u.value);
  return {
    key,
    units,
    values,
    n: values.length,
    mean: statsMean(values),
    sd: statsSd(values),
    sem: statsSem(values),
    median: statsMedian(values),
    min: values.length > 0 ? Math.min(...values) : NaN,
    max: values.length > 0 ? Math.max(...values) : NaN,
    skipped,
  };
}

interface Measured {
  row: StatsRow;
  value: number;
}

function imageUnit(m: Measured, replicate?: string): GroupUnit {
  const unit: GroupUnit = { id: m.row.image.id, value: m.value, images: [m.row.image] };
  if (replicate !== undefined) unit.replicate = replicate;
  return unit;
}

function replicateUnits(key: string, measured: Measured[], repField: string): GroupUnit[] {
  const byReplicate = new Map<string, Measured[]>();
  const units: GroupUnit[] = [];
  for (const m of measured) {
    const replicate = metaValue(m.row.image, repField);
    if (replicate === '') {
      units.push(imageUnit(m, `(imagen ${m.row.image.name})`));
      continue;
    }
    const list = byReplicate.get(replicate);
    if (list) list.push(m);
    else byReplicate.set(replicate, [m]);
  }
  for (const [replicate, list] of byReplicate) {
    units.push({
      id: `${key}/${replicate}`,
      value: statsMean(list.map((m) => m.value)),
      images: list.map((m) => m.row.image),
      replicate,
    });
  }
  return units.sort((a, b) => compareValues(a.replicate!, b.replicate!));
}

/** Groups the record's rows by a data field and summarises the metric per group, by image or by replicate. */
export function groupSummaries(stats: Pick<AnalysisStats, 'rows'>, project: Pick<Project, 'pixelSizeUm'>, options: GroupingOptions): GroupingResult {
  const byKey = new Map<string, { measured: Measured[]; skipped: number }>();
  for (const row of stats.rows) {
    const key = metaValue(row.image, options.field) || NO_VALUE_KEY;
    let group = byKey.get(key);
    if (!group) {
      group = { measured: [], skipped: 0 };
      byKey.set(key, group);
    }
    const value = metricValue(row, options.metric, project);
    if (Number.isFinite(value)) group.measured.push({ row, value });
    else group.skipped += 1;
  }

  const byReplicate = options.unit === 'replicate' && options.repField ? options.repField : null;
  const summaries = [...byKey].map(([key, group]) =>
    summarizeGroup(
      key,
      byReplicate ? replicateUnits(key, group.measured, byReplicate) : group.measured.map((m) => imageUnit(m)),
      group.skipped,
    ),
  );
  return {
    groups: summaries.filter((g) => g.key !== NO_VALUE_KEY).sort((a, b) => compareValues(a.key, b.key)),
    missing: summaries.find((g) => g.key === NO_VALUE_KEY) ?? null,
  };
}

/** Welch's t for two groups, ANOVA with pairwise Welch tests for more; none without two groups of two units. */
export function groupTests(groups: readonly GroupSummary[], control: GroupControl): GroupTest {
  if (groups.length < 2 || groups.some((g) => g.n < 2)) return { kind: 'none' };
  if (groups.length === 2) {
    const welch = control === 0 ? welchTTest(groups[1].values, groups[0].values) : welchTTest(groups[0].values, groups[1].values);
    return { kind: 't', welch };
  }
  const samples = groups.map((g) => g.values);
  return { kind: 'anova', anova: oneWayAnova(samples), pairs: pairwiseWelch(samples, control === 'all' ? null : control) };
}

/** Descriptive table of the metric by two fields: n, mean and SD of the rows that have both values. */
export function crossTable(
  stats: Pick<AnalysisStats, 'rows'>,
  project: Pick<Project, 'pixelSizeUm'>,
  rowField: string,
  colField: string,
  metric: GroupMetric,
): CrossTable {
  const images = stats.rows.map((r) => r.image);
  const cells = new Map<string, number[]>();
  const cellKey = (row: string, col: string): string => JSON.stringify([row, col]);
  for (const row of stats.rows) {
    const value = metricValue(row, metric, project);
    if (!Number.isFinite(value)) continue;
    const key = cellKey(metaValue(row.image, rowField), metaValue(row.image, colField));
    const list = cells.get(key);
    if (list) list.push(value);
    else cells.set(key, [value]);
  }
  return {
    rows: distinctValues(images, rowField),
    cols: distinctValues(images, colField),
    cell: (row, col) => {
      const values = cells.get(cellKey(row, col)) ?? [];
      return { n: values.length, mean: statsMean(values), sd: statsSd(values) };
    },
  };
}
