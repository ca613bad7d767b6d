// The hidden SVG that holds a project's display filter; images refer to it
// through the CSS filter "url(#id)". Nothing is drawn for neutral settings.
import type { DisplaySettings } from '../../project/types';
import { displayFilterPrimitives, type TransferFunction } from '../display';

const CHANNELS = ['R', 'G', 'B'] as const;

function FuncElement({ channel, fn }: { channel: (typeof CHANNELS)[number]; fn: TransferFunction }) {
  const Tag = `feFunc${channel}` as const;
  return <Tag type={fn.type} tableValues={fn.tableValues} />;
}

export function DisplayFilterDefs({ settings, id }: { settings: DisplaySettings | null | undefined; id: string }) {
  const primitives = displayFilterPrimitives(settings);
  if (primitives.length === 0) return null;
  return (
    <svg
      width="0"
      height="0"
      aria-hidden="true"
      focusable="false"
      style={{ position: 'absolute', width: 0, height: 0, overflow: 'hidden', pointerEvents: 'none' }}
    >
      <defs>
        {/* The whole image, in sRGB: the same arithmetic as the pixel loop. */}
        <filter id={id} colorInterpolationFilters="sRGB" filterUnits="objectBoundingBox" x="0" y="0" width="1" height="1">
          {primitives.map((p, i) =>
            p.kind === 'matrix' ? (
              <feColorMatrix key={i} type="matrix" values={p.values} />
            ) : (
              <feComponentTransfer key={i}>
                {p.funcs.map((fn, c) => (
                  <FuncElement key={c} channel={CHANNELS[c]} fn={fn} />
                ))}
              </feComponentTransfer>
            ),
          )}
        </filter>
      </defs>
    </svg>
  );
}
