// The popover's histogram: one filled log-scaled curve per shown channel and
// dashed lines at the visible channels' levels.
import type { ChannelSettings } from '../../project/types';
import { CHANNEL_COLORS, type ImageStatistics } from '../display';

export const HISTOGRAM_WIDTH = 288;
export const HISTOGRAM_HEIGHT = 52;
const PEAK = 50;

/** Area paths of the shown histograms, the largest log count reaching 50 px. */
export function histogramPaths(hists: readonly (readonly number[])[]): string[] {
  const logs = hists.map((h) => h.map((c) => Math.log(1 + c)));
  const top = Math.max(1, ...logs.flat());
  return logs.map((l) => {
    const points = l.map((v, i) => `L${((i / 255) * HISTOGRAM_WIDTH).toFixed(2)},${(HISTOGRAM_HEIGHT - (v / top) * PEAK).toFixed(2)}`);
    return `M0,${HISTOGRAM_HEIGHT} ${points.join(' ')} L${HISTOGRAM_WIDTH},${HISTOGRAM_HEIGHT} Z`;
  });
}

const levelX = (v: number) => (Math.max(0, Math.min(255, v)) / 255) * HISTOGRAM_WIDTH;

export function DisplayHistogram({ stats, channels }: { stats: ImageStatistics | null; channels: readonly ChannelSettings[] }) {
  if (!stats) return <div className="disp-histogram disp-histogram-empty" style={{ width: HISTOGRAM_WIDTH, height: HISTOGRAM_HEIGHT }} />;
  const grey = stats.grayscale;
  const shown = grey ? [0] : [0, 1, 2];
  const paths = histogramPaths(shown.map((i) => stats.histograms[i]));
  const lines = shown.filter((i) => channels[i]?.visible || grey);
  return (
    <svg
      className="disp-histogram"
      width={HISTOGRAM_WIDTH}
      height={HISTOGRAM_HEIGHT}
      viewBox={`0 0 ${HISTOGRAM_WIDTH} ${HISTOGRAM_HEIGHT}`}
      role="img"
      aria-label="Histograma"
    >
      {paths.map((d, k) => (
        <path
          key={k}
          d={d}
          fill={grey ? '#bbb' : CHANNEL_COLORS[shown[k]]}
          fillOpacity={grey ? 0.7 : 0.45}
          style={grey ? undefined : { mixBlendMode: 'screen' }}
        />
      ))}
      {lines.flatMap((i) => {
        const ch = channels[i];
        const stroke = grey ? '#fff' : CHANNEL_COLORS[i];
        return [ch.min, ch.max].map((v, k) => (
          <line key={`${i}-${k}`} x1={levelX(v)} x2={levelX(v)} y1={0} y2={HISTOGRAM_HEIGHT} stroke={stroke} strokeWidth={1} strokeDasharray="3 2" />
        ));
      })}
    </svg>
  );
}
