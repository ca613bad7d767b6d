// The hidden SVG that holds a project's display filter; images refer to it
// through the CSS filter "url(#id)". Nothing is drawn for neutral settings.
import type { DisplaySettings } from '../../project/types';
import { displayFilterPrimitives, type FilterPrimitive, type TransferFunction } from '../display';

const CHANNELS = ['R', 'G', 'B'] as const;

function FuncElement({ channel, fn }: { channel: (typeof CHANNELS)[number]; fn: TransferFunction }) {
  const Tag = `feFunc${channel}` as const;
  return <Tag type={fn.type} tableValues={fn.tableValues} />;
}

function Primitive({ p }: { p: FilterPrimitive }) {
  switch (p.kind) {
    case 'matrix':
      return <feColorMatrix type="matrix" values={p.values} in={p.in} result={p.result} />;
    case 'transfer':
      return (
        <feComponentTransfer in={p.in} result={p.result}>
          {p.funcs.map((fn, c) => (fn ? <FuncElement key={c} channel={CHANNELS[c]} fn={fn} /> : null))}
        </feComponentTransfer>
      );
    case 'sum':
      return <feComposite operator="arithmetic" k1={0} k2={1} k3={1} k4={0} in={p.in} in2={p.in2} result={p.result} />;
    case 'sourceAlpha':
      return <feComposite operator="in" in={p.in} in2="SourceGraphic" />;
  }
}

export function DisplayFilterDefs({ settings, id }: { settings: DisplaySettings | null | undefined; id: string }) {
  const primitives = displayFilterPrimitives(settings);
  if (primitives.length === 0) return null;
  // WebKit keeps showing a filter whose primitives were changed in place
  // (their attributes, named results, inputs): a new id (see
  // displayFilterIdFor) builds a new filter element.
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
        <filter key={id} id={id} colorInterpolationFilters="sRGB" filterUnits="objectBoundingBox" x="0" y="0" width="1" height="1">
          {primitives.map((p, i) => (
            <Primitive key={i} p={p} />
          ))}
        </filter>
      </defs>
    </svg>
  );
}
