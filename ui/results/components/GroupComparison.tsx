// "Comparación por grupo": the analysed images grouped by a per-image data
// field, a metric per group by image or by replicate, the bar chart, the
// summary table, the fitting test in words, warnings about weak designs and
// an optional descriptive cross table by a second field.
import { useMemo, useState, type ReactNode } from 'react';
import { appStore } from '../../project/appStore';
import { Icon } from '../../shell/components';
import {
  INITIAL_GROUP_CHOICE,
  formatStat,
  groupDetail,
  groupWarnings,
  isCountMetric,
  metricOptions,
  resolveGroupView,
  type GroupViewChoice,
} from '../comparison';
import { metricUnit, type GroupSummary } from '../grouping';
import type { AnalysisStats } from '../../project/metrics';
import { SectionCard } from './charts';
import { GroupBarChart } from './GroupComparisonChart';
import { GroupCrossTable } from './GroupComparisonCross';
import { GroupTestResult } from './GroupComparisonTest';
import './comparison.css';

const TITLE = 'Comparación por grupo';

export function ControlField({ caption, hint, children }: { caption: string; hint?: string; children: ReactNode }) {
  return (
    <div className="cmp-field" title={hint}>
      <span className="cmp-field-caption">
        {caption}
        {hint && <Icon name="info" size={11} />}
      </span>
      {children}
    </div>
  );
}

export function GroupComparison({ stats }: { stats: AnalysisStats }) {
  const project = appStore((s) => s.project);
  const go = appStore((s) => s.go);
  const [choice, setChoice] = useState<GroupViewChoice>(INITIAL_GROUP_CHOICE);
  const view = useMemo(() => (project ? resolveGroupView(stats, project, choice) : null), [stats, project, choice]);
  const pick = (patch: Partial<GroupViewChoice>) => setChoice((c) => ({ ...c, ...patch }));

  if (!project || !view || view.field === null) {
    return (
      <SectionCard title={TITLE}>
        <div className="group-invite">
          <Icon name="table" size={20} />
          <strong>Cargá Condición y Réplica de cada imagen para comparar grupos</strong>
          <span className="muted">
            En el lote del análisis, vista Datos: se puede escribir como en Excel, pegar desde una planilla o extraer los datos del nombre
            de los archivos.
          </span>
          <button
            type="button"
            className="btn"
            onClick={() => go({ kind: 'project', tab: 'analysis' }, { analysisId: stats.analysis.id, batchView: 'data' })}
          >
            Ir a Datos
          </button>
        </div>
      </SectionCard>
    );
  }

  const { groups, missing } = view.grouping;
  const field = view.field;
  const keys = groups.map((g) => g.key);
  const unitText = metricUnit(view.metric);
  const controlIndex = view.control === 'all' ? -1 : view.control;
  const warnings = groupWarnings(view);
  const crossOptions = view.fields.filter((f) => f !== field);
  const replicateName = view.repField ?? 'Réplica';

  const row = (g: GroupSummary, muted: boolean, reference: boolean) => (
    <tr key={g.key} className={muted ? 'muted' : undefined}>
      <td>
        {g.key}
        {reference && <span className="faint group-ref"> ref.</span>}
      </td>
      <td className="r num">{g.n}</td>
      <td className="r num">
        {formatStat(g.mean)} ± {formatStat(g.sd)}
      </td>
      <td className="r num">{formatStat(g.sem)}</td>
      <td className="r num">{formatStat(g.median)}</td>
      <td className="r num">
        {formatStat(g.min)} – {formatStat(g.max)}
      </td>
    </tr>
  );

  return (
    <SectionCard title={TITLE} detail={groupDetail(view)}>
      <div className="cmp-controls">
        <ControlField caption="Agrupar por">
          <select className="select" aria-label="Agrupar por" value={field} onChange={(e) => pick({ field: e.target.value })}>
            {view.fields.map((f) => (
              <option key={f} value={f}>
                {f}
              </option>
            ))}
          </select>
        </ControlField>
        <ControlField caption="Métrica">
          <select className="select" aria-label="Métrica" value={view.metricKey} onChange={(e) => pick({ metricKey: e.target.value })}>
            {metricOptions(view.labels, view.calibrated).map((o) => (
              <option key={o.key} value={o.key}>
                {o.caption}
              </option>
            ))}
          </select>
        </ControlField>
        <ControlField
          caption="Unidad experimental"
          hint="Con «Réplica», las imágenes de una misma réplica se promedian primero y cada réplica es un dato. Evita tratar varias fotos del mismo pocillo como experimentos independientes (pseudorreplicación)."
        >
          <div className="seg" role="group" aria-label="Unidad experimental">
            <button type="button" aria-pressed={view.unit === 'image'} onClick={() => pick({ unit: 'image' })}>
              Imagen
            </button>
            <button
              type="button"
              aria-pressed={view.unit === 'replicate'}
              disabled={!view.repUsable}
              title={view.repUsable ? undefined : `Cargá «${replicateName}» en la vista Datos`}
              onClick={() => pick({ unit: 'replicate' })}
            >
              Réplica
            </button>
          </div>
        </ControlField>
        {groups.length >= 2 && (
          <ControlField caption={groups.length === 2 ? 'Referencia' : 'Comparar contra'}>
            <select
              className="select"
              aria-label={groups.length === 2 ? 'Referencia' : 'Comparar contra'}
              value={view.control === 'all' ? '*' : `g${view.control}`}
              onChange={(e) => {
                const value = e.target.value;
                if (value === '*') pick({ allPairs: true });
                else pick({ allPairs: false, reference: keys[Number(value.slice(1))] ?? null });
              }}
            >
              {keys.map((k, i) => (
                <option key={k} value={`g${i}`}>
                  {k}
                </option>
              ))}
              {groups.length >= 3 && <option value="*">Todos contra todos</option>}
            </select>
          </ControlField>
        )}
        <ControlField caption="Barras de error">
          <div className="seg" role="group" aria-label="Barras de error">
            <button
              type="button"
              aria-pressed={choice.errorBars === 'sd'}
              title="Desvío estándar: dispersión de los datos"
              onClick={() => pick({ errorBars: 'sd' })}
            >
              DE
            </button>
            <button
              type="button"
              aria-pressed={choice.errorBars === 'sem'}
              title="Error estándar de la media: precisión de la media"
              onClick={() => pick({ errorBars: 'sem' })}
            >
              EEM
            </button>
          </div>
        </ControlField>
        <ControlField caption="Cruzar con (tabla)">
          <select
            className="select"
            aria-label="Cruzar con (tabla)"
            value={view.crossField ?? ''}
            onChange={(e) => pick({ crossField: e.target.value || null })}
          >
            <option value="">—</option>
            {crossOptions.map((f) => (
              <option key={f} value={f}>
                {f}
              </option>
            ))}
          </select>
        </ControlField>
      </div>

      <div className="group-body">
        <div className="group-chart">
          <GroupBarChart
            groups={groups}
            errorBars={choice.errorBars}
            unitText={unitText}
            controlIndex={controlIndex}
            counts={isCountMetric(view.metric)}
          />
        </div>
        <div className="group-side">
          <div className="table-x">
            <table className="table" aria-label="Resumen por grupo">
              <thead>
                <tr>
                  <th>{field}</th>
                  <th className="r">n</th>
                  <th className="r">Media ± DE</th>
                  <th className="r">EEM</th>
                  <th className="r">Mediana</th>
                  <th className="r">Mín – Máx</th>
                </tr>
              </thead>
              <tbody>
                {groups.map((g, i) => row(g, false, i === controlIndex))}
                {missing && row(missing, true, false)}
              </tbody>
            </table>
          </div>
          <GroupTestResult test={view.test} groups={groups} control={view.control} unit={view.unit} metricUnit={unitText} />
        </div>
      </div>

      {warnings.length > 0 && (
        <ul className="cmp-warnings">
          {warnings.map((w) => (
            <li key={w}>
              <Icon name="warning" size={13} />
              <span>{w}</span>
            </li>
          ))}
        </ul>
      )}

      {view.crossField && (
        <GroupCrossTable stats={stats} project={project} rowField={field} colField={view.crossField} metric={view.metric} />
      )}
    </SectionCard>
  );
}
