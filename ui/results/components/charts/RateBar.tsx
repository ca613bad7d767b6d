// A thin track filled to a rate (0..1), in a label's colour.
export interface RateBarProps {
  rate: number;
  color: string;
}

export function RateBar({ rate, color }: RateBarProps) {
  const fraction = Number.isFinite(rate) ? Math.min(1, Math.max(0, rate)) : 0;
  return (
    <span className="rate-bar" aria-hidden="true">
      <span
        className="rate-bar-fill"
        style={{ width: `${fraction * 100}%`, background: color, borderRadius: fraction >= 1 ? 3 : '3px 0 0 3px' }}
      />
    </span>
  );
}
