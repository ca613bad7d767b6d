// Per-label accuracy against the manual reference counts, with totals and
// the matching rule spelled out under the table.
import { ColorDot } from '../../detection/components/ColorDot';
import type { ReferenceAccuracy } from '../../project/referenceMatching';
import { MISSING, countNoun, formatDecimal, formatInt, formatPercent } from '../../shell/format';
import { formatIou, formatSigned, formatSignedPercent } from '../comparison';

export function AccuracyLabelTable({ accuracy }: { accuracy: ReferenceAccuracy }) {
  const difference = accuracy.ai - accuracy.manual;
  return (
    <div>
      <div className="table-x">
        <table className="table" aria-label="Precisión por etiqueta">
          <thead>
            <tr>
              <th>Etiqueta</th>
              <th className="r">Manual</th>
              <th className="r">IA</th>
              <th className="r">Diferencia</th>
              <th className="r">Error</th>
              <th className="r" title="Error absoluto medio por imagen">
                EAM / imagen
              </th>
              <th className="r" title="De las células de esta etiqueta que la IA encontró, cuántas etiquetó igual">
                Etiqueta igual
              </th>
            </tr>
          </thead>
          <tbody>
            {accuracy.perLabel.map((row) => (
              <tr key={row.label.id}>
                <td>
                  <span className="label-cell">
                    <ColorDot color={row.label.color} size={8} round />
                    {row.label.name}
                  </span>
                </td>
                <td className="r num">{formatInt(row.manual)}</td>
                <td className="r num">{formatInt(row.ai)}</td>
                <td className={row.error !== 0 ? 'r num acc-diff warn' : 'r num acc-diff'}>{formatSigned(row.error)}</td>
                <td className="r num">{formatSignedPercent(row.pctError)}</td>
                <td className="r num">{formatDecimal(row.mae)}</td>
                <td className="r num">{formatPercent(row.agreement)}</td>
              </tr>
            ))}
          </tbody>
          <tfoot>
            <tr>
              <td>Total</td>
              <td className="r num">{formatInt(accuracy.manual)}</td>
              <td className="r num">{formatInt(accuracy.ai)}</td>
              <td className="r num">{formatSigned(difference)}</td>
              <td className="r num">{accuracy.manual === 0 ? MISSING : formatSignedPercent(difference / accuracy.manual)}</td>
              <td />
              <td className="r num">{formatPercent(accuracy.labelAccuracy)}</td>
            </tr>
          </tfoot>
        </table>
      </div>
      <p className="muted acc-note">
        Encontró {formatInt(accuracy.tp)} · se le {countNoun(accuracy.fn, 'pasó', 'pasaron')} {formatInt(accuracy.fn)} · inventó {formatInt(accuracy.fp)}. Dos formas son la misma
        célula si se superponen (IoU ≥ {formatIou(accuracy.options.iou)}) o si el centro de cada una cae dentro de la otra.
      </p>
    </div>
  );
}
