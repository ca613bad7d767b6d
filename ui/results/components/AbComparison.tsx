// Two analyses side by side: totals and their difference, per-label totals
// in a table and as paired bars, the run parameters with what changed
// marked, and the images both analyses hold under the same file name.
import { useMemo } from 'react';
import { ColorDot } from '../../detection/components/ColorDot';
import { appStore } from '../../project/appStore';
import { formatDecimal, formatInt, pluralize } from '../../shell/format';
import { MiddleCut } from '../../shell/components';
import { comparisonTraceRows, formatSigned, formatSignedPercent } from '../comparison';
import { compareAnalyses, countForLabel, type AnalysisStats } from '../../project/metrics';
import { ComparisonCard, SignedDelta } from './AbComparisonParts';
import { PairedBarChart, SectionCard } from './charts';
import './comparison.css';

export interface AnalysisComparisonProps {
  a: AnalysisStats;
  b: AnalysisStats;
}

export function AnalysisComparison({ a, b }: AnalysisComparisonProps) {
  const prices = appStore((s) => s.settings.prices);
  const data = useMemo(() => compareAnalyses(a, b), [a, b]);
  const trace = useMemo(() => comparisonTraceRows(data, prices), [data, prices]);
  const { totals } = data;
  const nameA = a.analysis.name;
  const nameB = b.analysis.name;

  return (
    <div className="ab">
      <div className="ab-cards">
        <ComparisonCard tag="A" name={nameA} total={totals.a} images={a.doneCount} mean={totals.meanA} />
        <ComparisonCard tag="B" name={nameB} total={totals.b} images={b.doneCount} mean={totals.meanB} hatch />
        <div className="ab-card" aria-label="Diferencia B − A">
          <div className="ab-card-head muted">Diferencia B − A</div>
          <div className="ab-card-value">{formatSigned(totals.delta)}</div>
          <div className="ab-card-detail muted">
            {formatSignedPercent(totals.deltaPct)} del total · promedio {formatSigned(totals.meanB - totals.meanA, formatDecimal)} por imagen
          </div>
        </div>
      </div>

      <div className="ab-pair">
        <SectionCard title="Por etiqueta">
          <div className="table-x">
            <table className="table" aria-label="Por etiqueta">
              <thead>
                <tr>
                  <th>Etiqueta</th>
                  <th className="r">Total A</th>
                  <th className="r">Total B</th>
                  <th className="r">Δ</th>
                  <th className="r">Prom. A</th>
                  <th className="r">Prom. B</th>
                </tr>
              </thead>
              <tbody>
                {data.labels.map((row) => (
                  <tr key={row.key}>
                    <td>
                      <span className="label-cell">
                        <ColorDot color={row.label.color} size={8} round />
                        {row.label.name}
                      </span>
                    </td>
                    <td className="r num">{formatInt(row.totalA)}</td>
                    <td className="r num">{formatInt(row.totalB)}</td>
                    <td className="r">
                      <SignedDelta value={row.delta} relative={row.deltaPct} />
                    </td>
                    <td className="r num muted">{formatDecimal(row.meanA)}</td>
                    <td className="r num muted">{formatDecimal(row.meanB)}</td>
                  </tr>
                ))}
              </tbody>
              <tfoot>
                <tr>
                  <td>Total</td>
                  <td className="r num">{formatInt(totals.a)}</td>
                  <td className="r num">{formatInt(totals.b)}</td>
                  <td className="r">
                    <SignedDelta value={totals.delta} relative={totals.deltaPct} />
                  </td>
                  <td className="r num muted">{formatDecimal(totals.meanA)}</td>
                  <td className="r num muted">{formatDecimal(totals.meanB)}</td>
                </tr>
              </tfoot>
            </table>
          </div>
        </SectionCard>
        <SectionCard title="Células por etiqueta">
          <PairedBarChart
            data={data.labels.map((row) => ({ id: row.key, name: row.label.name, color: row.label.color, a: row.totalA, b: row.totalB }))}
            nameA={nameA}
            nameB={nameB}
          />
        </SectionCard>
      </div>

      <SectionCard title="Trazabilidad" detail="Se resaltan los parámetros que cambian entre los dos análisis">
        <div className="table-x">
          <table className="table ab-trace" aria-label="Trazabilidad">
            <thead>
              <tr>
                <th />
                <th>A · {nameA}</th>
                <th>B · {nameB}</th>
              </tr>
            </thead>
            <tbody>
              {trace.map((row) => (
                <tr key={row.caption} className={row.differs ? 'differs' : undefined}>
                  <td>
                    {row.caption}
                    {row.differs && <span className="ab-distinct">distinto</span>}
                  </td>
                  <td className="val num">{row.a}</td>
                  <td className="val num">{row.b}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      </SectionCard>

      {data.images.length === 0 ? (
        <SectionCard title="Imágenes en común">
          <p className="muted" style={{ margin: 0, fontSize: 12 }}>
            Los análisis no tienen imágenes con el mismo nombre. Para comparar imagen por imagen, analizá el mismo lote con otra versión del
            prompt o con otro modelo.
          </p>
        </SectionCard>
      ) : (
        <SectionCard title="Imágenes en común" detail={`${pluralize(data.images.length, 'imagen', 'imágenes')} con el mismo nombre en los dos análisis`}>
          <div className="ab-images">
            <table className="table" aria-label="Imágenes en común">
              <thead>
                <tr>
                  <th>Imagen</th>
                  {data.labels.map((row) => (
                    <th key={row.key} className="r">
                      <span className="label-cell">
                        <ColorDot color={row.label.color} size={8} round />
                        {row.label.name} A / B
                      </span>
                    </th>
                  ))}
                  <th className="r">Total A / B</th>
                  <th className="r">Δ</th>
                </tr>
              </thead>
              <tbody>
                {data.images.map((pair, i) => (
                  <tr key={`${pair.name}-${i}`}>
                    <td>
                      <MiddleCut text={pair.name} />
                    </td>
                    {data.labels.map((row) => {
                      const countA = countForLabel(pair.a, a.labels, row.label);
                      const countB = countForLabel(pair.b, b.labels, row.label);
                      return (
                        <td key={row.key} className={countA === countB ? 'r num muted' : 'r num'}>
                          {formatInt(countA)} / {formatInt(countB)}
                        </td>
                      );
                    })}
                    <td className={pair.a.total === pair.b.total ? 'r num muted' : 'r num'}>
                      <b>
                        {formatInt(pair.a.total)} / {formatInt(pair.b.total)}
                      </b>
                    </td>
                    <td className="r">
                      <SignedDelta value={pair.delta} />
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        </SectionCard>
      )}
    </div>
  );
}

