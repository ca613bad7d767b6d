// Google's multicolour "G", drawn as four arcs and the bar.
export function GoogleMark({ size = 16 }: { size?: number }) {
  return (
    <svg className="google-mark" width={size} height={size} viewBox="0 0 24 24" aria-hidden="true" focusable="false">
      <g fill="none" strokeWidth={3.6}>
        <path d="M5.42 9.61A7 7 0 0 1 16.95 7.05" stroke="#EA4335" />
        <path d="M5.42 14.39A7 7 0 0 1 5.42 9.61" stroke="#FBBC05" />
        <path d="M16.95 16.95A7 7 0 0 1 5.42 14.39" stroke="#34A853" />
        <path d="M19 12A7 7 0 0 1 16.95 16.95" stroke="#4285F4" />
      </g>
      <rect x={12} y={10.2} width={8.6} height={3.6} fill="#4285F4" />
    </svg>
  );
}
