// Label confusion of the matched cells: rows are the user's labels, columns
// the AI's; agreement on the diagonal, mix-ups off it.
import { ColorDot } from '../../detection/components/ColorDot';
import type { ReferenceAccuracy } from '../../project/referenceMatching';
import { formatInt } from '../../shell/format';
import { confusionLayout, confusionShade } from '../comparison';

export function ConfusionMatrix({ accuracy }: { accuracy: ReferenceAccuracy }) {
  const layout = confusionLayout(accuracy.labels, accuracy.confusion);
  if (!layout) return null;
  const name = (label: { color: string; name: string }) => (
    <span className="label-cell">
      <ColorDot color={label.color} size={8} round />
      {label.name}
    </span>
  );
  return (
    <div className="acc-matrix">
      <div className="acc-matrix-caption">
        Confusión de etiquetas (filas: tu etiqueta · columnas: la de la IA), sobre {accuracy.tp === 1 ? 'la célula encontrada' : `las ${formatInt(accuracy.tp)} células encontradas`}
      </div>
      <div className="table-x">
        <table aria-label="Confusión de etiquetas">
          <thead>
            <tr>
              <th />
              {layout.cols.map((c) => (
                <th key={c.id} scope="col">
                  {name(c)}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {layout.rows.map((r) => (
              <tr key={r.id}>
                <th scope="row">{name(r)}</th>
                {layout.cols.map((c) => {
                  const n = layout.count(r.id, c.id);
                  const diagonal = r.id === c.id;
                  if (n === 0) {
                    return (
                      <td key={c.id} className="zero">
                        0
                      </td>
                    );
                  }
                  const shade = confusionShade(n, layout.max, diagonal);
                  const colour = diagonal ? 'var(--accent)' : 'var(--warn)';
                  return (
                    <td
                      key={c.id}
                      className={diagonal ? 'diag' : 'off'}
                      style={{ background: `color-mix(in srgb, ${colour} ${shade}%, transparent)` }}
                    >
                      {formatInt(n)}
                    </td>
                  );
                })}
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </div>
  );
}
