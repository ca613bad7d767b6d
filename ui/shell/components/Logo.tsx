// The product mark and the logo with its wordmark.

export const productName = 'Quorvel';

// A disc with a cell-shaped hole (even-odd fill) and its nucleus.
export const logoPath =
  'M92 164a85.5 85.5 0 1 0 171 0a85.5 85.5 0 1 0-171 0z' +
  'M131 146c-3-27 23-46 53-41c30 5 48 25 46 55c-2 32-24 57-57 58c-31 1-51-19-48-45c1-10 7-17 6-27z' +
  'M168 152a17 15 0 1 0 34 0a17 15 0 1 0-34 0z';

export function LogoMark({ size = 26, color = 'var(--text)' }: { size?: number; color?: string }) {
  return (
    <svg width={size} height={size} viewBox="91 77.5 173 173" aria-hidden="true" focusable="false" style={{ flexShrink: 0, display: 'block' }}>
      <path d={logoPath} fill={color} fillRule="evenodd" />
    </svg>
  );
}

export function Logo({ size = 26, wordmark = true }: { size?: number; wordmark?: boolean }) {
  return (
    <div className="logo" role="img" aria-label={productName} style={{ display: 'flex', alignItems: 'center', gap: 10 }}>
      <LogoMark size={size} />
      {wordmark && (
        <>
          <span aria-hidden="true" style={{ width: 1.5, height: size * 0.62, borderRadius: 1, background: 'var(--text)', flexShrink: 0 }} />
          <span
            aria-hidden="true"
            style={{ fontSize: size * 0.56, fontWeight: 700, letterSpacing: '-0.02em', lineHeight: 1, whiteSpace: 'nowrap', color: 'var(--text)' }}
          >
            {productName}
          </span>
        </>
      )}
    </div>
  );
}
