// The statistical test of the group comparison in words, with the pairwise
// Welch tests (Holm-adjusted) under an ANOVA.
import { describeGroupTest, formatStat, formatTwoDecimals, pairPText } from '../comparison';
import type { GroupControl, GroupSummary, GroupTest, GroupUnitKind } from '../grouping';
import { significanceStars } from '../statistics';

export interface GroupTestResultProps {
  test: GroupTest;
  groups: readonly GroupSummary[];
  control: GroupControl;
  unit: GroupUnitKind;
  metricUnit: string;
}

export function GroupTestResult({ test, groups, control, unit, metricUnit }: GroupTestResultProps) {
  const words = describeGroupTest(test, groups, control, unit, metricUnit);
  return (
    <div className="group-test" data-testid="group-test">
      <div className="group-test-headline">{words.headline}</div>
      {words.detail && <div className="muted group-test-detail">{words.detail}</div>}
      {test.kind === 'anova' && test.pairs.length > 0 && (
        <table className="table group-test-pairs">
          <thead>
            <tr>
              <th>Comparación</th>
              <th className="r">Diferencia</th>
              <th className="r">t (gl)</th>
              <th className="r" title="p ajustado por Holm–Bonferroni">
                p (Holm)
              </th>
              <th aria-label="Significancia" />
            </tr>
          </thead>
          <tbody>
            {test.pairs.map((pair) => {
              const significant = pair.pAdj < 0.05;
              return (
                <tr key={`${pair.a}-${pair.b}`}>
                  <td className="wrap">
                    {groups[pair.a]?.key} vs {groups[pair.b]?.key}
                  </td>
                  <td className="r num">{formatStat(pair.diff)}</td>
                  <td className="r num">
                    {formatTwoDecimals(pair.t)} ({formatTwoDecimals(pair.df)})
                  </td>
                  <td className="r num">{pairPText(pair.pAdj)}</td>
                  <td className={significant ? 'group-test-stars significant' : 'group-test-stars faint'}>
                    {significanceStars(pair.pAdj)}
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
      {test.kind === 'anova' && (
        <div className="faint group-test-note">
          Comparaciones de a pares con t de Welch y corrección de Holm (no es Tukey HSD). * p &lt; 0,05 · ** p &lt; 0,01 · *** p &lt; 0,001
        </div>
      )}
    </div>
  );
}
