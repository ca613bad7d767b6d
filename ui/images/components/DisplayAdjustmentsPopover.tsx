// The display-adjustments popover: histograms of the current image,
// brightness and contrast, per-channel levels and gamma, colour map,
// inversion and whether the AI gets the adjusted images too. Every change is
// written to the open project's `display`.
import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { appStore, useAppStore } from '../../project/appStore';
import type { ChannelSettings, DisplaySettings } from '../../project/types';
import { DropdownMenu, Icon, type MenuEntry } from '../../shell/components';
import {
  CHANNEL_COLORS,
  COLOR_MAPS,
  applyBrightnessContrast,
  autoLevels,
  brightnessContrast,
  channelAt,
  colorMapById,
  colorMapGradient,
  defaultDisplaySettings,
  gammaToSlider,
  imageHistograms,
  isNeutralDisplay,
  sliderToGamma,
  type ImageStatistics,
} from '../display';
import { sampleImageData } from '../sampleImageData';
import { DisplayHistogram } from './DisplayHistogram';
import './display.css';

export const POPOVER_WIDTH = 312;
const ASSUMED_HEIGHT = 400;

export interface DisplayAdjustmentsPopoverProps {
  imageUrl?: string | null;
  channelNames?: readonly (string | null | undefined)[];
  anchorRef: RefObject<HTMLElement | null>;
  onClose: () => void;
}

/** Where the popover goes: under the button, inside the window. */
export function placeDisplayPopover(
  button: { left: number; bottom: number },
  height: number,
  win: { width: number; height: number },
): { left: number; top: number } {
  return {
    top: Math.max(8, Math.min(button.bottom + 6, win.height - height - 8)),
    left: Math.max(8, Math.min(button.left, win.width - POPOVER_WIDTH - 8)),
  };
}

const gammaText = (g: number) => g.toLocaleString('es-AR', { minimumFractionDigits: 2, maximumFractionDigits: 2 });

/** The settings shown: the project's, or the default for this image. */
export function useDisplaySettings(channelNames?: readonly (string | null | undefined)[]): DisplaySettings {
  const display = useAppStore((s) => s.project?.display);
  return display ?? defaultDisplaySettings(channelNames);
}

function Slider({
  label,
  min,
  max,
  value,
  text,
  resetTo,
  onChange,
}: {
  label: string;
  min: number;
  max: number;
  value: number;
  text: string;
  resetTo: number;
  onChange: (value: number) => void;
}) {
  return (
    <label className="disp-slider">
      <span className="disp-slider-label">{label}</span>
      <input
        type="range"
        min={min}
        max={max}
        step={1}
        value={Math.max(min, Math.min(max, value))}
        aria-label={label}
        onChange={(e) => onChange(Number(e.currentTarget.value))}
        onDoubleClick={() => onChange(resetTo)}
      />
      <span className="disp-slider-value">{text}</span>
    </label>
  );
}

function ChannelRow({
  index,
  channel,
  grey,
  expanded,
  onToggleExpanded,
  onChange,
}: {
  index: number;
  channel: ChannelSettings;
  grey: boolean;
  expanded: boolean;
  onToggleExpanded: () => void;
  onChange: (patch: Partial<ChannelSettings>) => void;
}) {
  const summary = `${channel.min}–${channel.max}${channel.gamma !== 1 ? ` · γ ${gammaText(channel.gamma)}` : ''}`;
  return (
    <div className={channel.visible || grey ? 'disp-channel' : 'disp-channel disp-channel-hidden'}>
      <div className="disp-channel-head">
        {!grey && (
          <button
            type="button"
            className="btn btn-ghost btn-icon disp-eye"
            title={channel.visible ? 'Ocultar canal' : 'Mostrar canal'}
            aria-label={channel.visible ? 'Ocultar canal' : 'Mostrar canal'}
            aria-pressed={!channel.visible}
            onClick={() => onChange({ visible: !channel.visible })}
          >
            <Icon name={channel.visible ? 'eye' : 'eyeOff'} size={14} />
          </button>
        )}
        <span
          className="disp-swatch"
          style={grey ? { background: 'linear-gradient(to right, #000, #fff)' } : { background: CHANNEL_COLORS[index] }}
        />
        {grey ? (
          <span className="disp-channel-name">Escala de grises</span>
        ) : (
          <input
            className="input disp-channel-input"
            value={channel.name}
            aria-label={`Nombre del canal ${index + 1}`}
            placeholder="DAPI, GFP, IP…"
            onChange={(e) => onChange({ name: e.currentTarget.value })}
          />
        )}
        <span className="disp-channel-summary">{summary}</span>
        <button
          type="button"
          className="btn btn-ghost btn-icon disp-expand"
          title="Niveles del canal"
          aria-label="Niveles del canal"
          aria-expanded={expanded}
          onClick={onToggleExpanded}
        >
          <Icon name="chevronDown" size={14} style={expanded ? { transform: 'rotate(180deg)' } : undefined} />
        </button>
      </div>
      {expanded && (
        <div className="disp-channel-levels">
          <Slider
            label="Mínimo"
            min={0}
            max={254}
            value={channel.min}
            text={String(channel.min)}
            resetTo={0}
            onChange={(v) => onChange({ min: Math.min(v, channel.max - 1) })}
          />
          <Slider
            label="Máximo"
            min={1}
            max={255}
            value={channel.max}
            text={String(channel.max)}
            resetTo={255}
            onChange={(v) => onChange({ max: Math.max(v, channel.min + 1) })}
          />
          <Slider
            label="Gamma"
            min={-200}
            max={200}
            value={gammaToSlider(channel.gamma)}
            text={gammaText(channel.gamma)}
            resetTo={0}
            onChange={(v) => onChange({ gamma: sliderToGamma(v) })}
          />
        </div>
      )}
    </div>
  );
}

export function DisplayAdjustmentsPopover({ imageUrl, channelNames, anchorRef, onClose }: DisplayAdjustmentsPopoverProps) {
  const settings = useDisplaySettings(channelNames);
  const [stats, setStats] = useState<ImageStatistics | null>(null);
  const [expanded, setExpanded] = useState<number | null>(null);
  const [pos, setPos] = useState({ left: -10000, top: -10000 });
  const ref = useRef<HTMLDivElement>(null);

  // Writes a change into the open project, from the settings it holds then.
  const update = (fn: (s: DisplaySettings) => DisplaySettings) => {
    appStore.getState().updateProject((p) => ({ ...p, display: fn(p.display ?? defaultDisplaySettings(channelNames)) }));
  };

  useLayoutEffect(() => {
    const place = () => {
      const button = anchorRef.current?.getBoundingClientRect();
      if (!button) return;
      const height = ref.current?.offsetHeight || ASSUMED_HEIGHT;
      setPos(placeDisplayPopover(button, height, { width: window.innerWidth, height: window.innerHeight }));
    };
    place();
    window.addEventListener('resize', place);
    return () => window.removeEventListener('resize', place);
  }, [anchorRef, expanded]);

  useEffect(() => {
    const onPress = (e: MouseEvent) => {
      const target = e.target as Node | null;
      if (target && (ref.current?.contains(target) || anchorRef.current?.contains(target))) return;
      // A menu of the popover lives in its own portal.
      if (target instanceof Element && target.closest('.disp-map-menu, [role="menu"]')) return;
      onClose();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopImmediatePropagation();
      onClose();
    };
    document.addEventListener('mousedown', onPress, true);
    window.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('mousedown', onPress, true);
      window.removeEventListener('keydown', onKey, true);
    };
  }, [anchorRef, onClose]);

  useEffect(() => {
    setStats(null);
    if (!imageUrl) return;
    let current = true;
    sampleImageData(imageUrl)
      .then((data) => {
        if (current) setStats(imageHistograms(data));
      })
      .catch(() => {
        // No histogram: the band stays empty and "Auto" disabled.
      });
    return () => {
      current = false;
    };
  }, [imageUrl]);

  const grey = stats?.grayscale ?? false;
  const channels = [0, 1, 2].map((i) => channelAt(settings, i));
  const { brightness, contrast } = brightnessContrast(settings);
  const visibleCount = channels.filter((c) => c.visible).length;
  const mapAllowed = grey || visibleCount === 1 || settings.lut !== null;
  const chosenMap = colorMapById(settings.lut);

  const setChannel = (i: number, patch: Partial<ChannelSettings>) =>
    update((s) => ({
      ...s,
      channels: [0, 1, 2].map((k) => {
        const ch = channelAt(s, k);
        // The grey row stands for all three channels; its name stays theirs.
        return grey || k === i ? { ...ch, ...patch } : ch;
      }),
    }));

  const runAuto = () => {
    if (!stats) return;
    const levels = autoLevels(stats);
    update((s) => ({
      ...s,
      channels: [0, 1, 2].map((k) => ({ ...channelAt(s, k), ...(grey ? levels[0] : levels[k]) })),
    }));
  };

  const reset = () => update((s) => ({ ...defaultDisplaySettings(s.channels.map((c) => c.name)), applyToAI: s.applyToAI }));

  const mapItems: MenuEntry[] = [
    { label: 'Ninguno', icon: settings.lut === null ? 'check' : undefined, inset: settings.lut !== null, onSelect: () => update((s) => ({ ...s, lut: null })) },
    ...COLOR_MAPS.map((m) => ({
      label: (
        <span className="disp-map-item">
          <span className="disp-map-gradient" style={{ background: colorMapGradient(m) }} />
          {m.name}
        </span>
      ),
      icon: settings.lut === m.id ? ('check' as const) : undefined,
      inset: settings.lut !== m.id,
      onSelect: () => update((s) => ({ ...s, lut: m.id })),
    })),
  ];

  return (
    <div ref={ref} className="disp-popover" role="dialog" aria-label="Ajustes de imagen" style={{ left: pos.left, top: pos.top, width: POPOVER_WIDTH }}>
      <div className="disp-head">
        <span className="disp-title">Ajustes de imagen</span>
        <button type="button" className="btn btn-sm" title="Niveles automáticos por canal (satura el 0,35 %)" disabled={!stats} onClick={runAuto}>
          Auto
        </button>
        <button type="button" className="btn btn-sm" disabled={isNeutralDisplay(settings)} onClick={reset}>
          Restablecer
        </button>
      </div>

      <DisplayHistogram stats={stats} channels={channels} />

      <Slider
        label="Brillo"
        min={-100}
        max={100}
        value={brightness}
        text={String(brightness)}
        resetTo={0}
        onChange={(v) => update((s) => applyBrightnessContrast(s, v, brightnessContrast(s).contrast))}
      />
      <Slider
        label="Contraste"
        min={-100}
        max={100}
        value={contrast}
        text={String(contrast)}
        resetTo={0}
        onChange={(v) => update((s) => applyBrightnessContrast(s, brightnessContrast(s).brightness, v))}
      />

      <div className="disp-section">{grey ? 'INTENSIDAD' : 'CANALES'}</div>
      {(grey ? [0] : [0, 1, 2]).map((i) => (
        <ChannelRow
          key={i}
          index={i}
          channel={channels[i]}
          grey={grey}
          expanded={expanded === i}
          onToggleExpanded={() => setExpanded((e) => (e === i ? null : i))}
          onChange={(patch) => setChannel(i, patch)}
        />
      ))}

      <div className="disp-map">
        <span className="disp-map-label">Mapa de color</span>
        <DropdownMenu
          items={mapItems}
          trigger={(toggle) => (
            <button
              type="button"
              className="btn btn-sm disp-map-trigger"
              disabled={!mapAllowed}
              title={mapAllowed ? undefined : 'Dejá visible un solo canal para aplicar un mapa de color'}
              onClick={toggle}
            >
              {chosenMap?.name ?? 'Ninguno'}
              <Icon name="chevronDown" size={12} />
            </button>
          )}
        />
        {chosenMap && <span className="disp-map-swatch" style={{ background: colorMapGradient(chosenMap) }} />}
      </div>
      {!mapAllowed && <div className="disp-hint">Para usar un mapa de color dejá visible un solo canal.</div>}

      <label className="disp-check">
        <input type="checkbox" checked={settings.invert} onChange={(e) => update((s) => ({ ...s, invert: e.currentTarget.checked }))} />
        Invertir
      </label>
      <label className="disp-check">
        <input type="checkbox" checked={settings.applyToAI} onChange={(e) => update((s) => ({ ...s, applyToAI: e.currentTarget.checked }))} />
        Aplicar también a las imágenes que se envían a la IA
      </label>
      <div className="disp-note">Útil con imágenes oscuras o canales que no aportan. Afecta al análisis y a los recortes de ejemplo.</div>

      <div className="disp-footer">
        Los ajustes son del proyecto: se ven igual en Anotar, Revisión y Probar prompt. No modifican las imágenes guardadas.
      </div>
    </div>
  );
}
