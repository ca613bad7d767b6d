// The counting-chamber part of the editor's side panel: the concentration,
// live concentration, viability and cells counted, the counted squares, the
// dilution, the live labels, fitting to the calibration, removing the grid,
// the warnings and how the count is made.
import { useEffect, useState } from 'react';
import type { HemocytometerGrid, Label } from '../../project/types';
import { Icon, Kbd } from '../../shell/components';
import { formatInt, formatPercent, pluralize } from '../../shell/format';
import { ColorDot } from '../../detection/components/ColorDot';
import { formatScientific, toggleLiveLabel, toggleSquare, withDilution, type HemocytometerResult } from '../chamber';
import './Editor.css';
import './Chamber.css';

export interface HemocytometerPanelProps {
  grid: HemocytometerGrid;
  result: HemocytometerResult;
  labels: readonly Label[];
  readOnly: boolean;
  onChange: (grid: HemocytometerGrid) => void;
  /** Hides the panel; the image keeps its grid. */
  onClose: () => void;
  onRemove: () => void;
  /** Offered when the image's µm per pixel is known. */
  onFit?: () => void;
}

function DilutionField({ value, disabled, onValue }: { value: number; disabled: boolean; onValue: (v: number) => void }) {
  const [text, setText] = useState(String(value));
  // A change from elsewhere (undo of the panel's neighbour, another image) shows the stored value.
  useEffect(() => {
    setText((current) => (Number(current) === value ? current : String(value)));
  }, [value]);
  return (
    <input
      className="input chamber-dilution"
      type="number"
      min={1}
      step={0.5}
      value={text}
      disabled={disabled}
      aria-label="Dilución"
      onChange={(e) => {
        setText(e.currentTarget.value);
        const v = e.currentTarget.value.trim() === '' ? NaN : Number(e.currentTarget.value);
        if (Number.isFinite(v) && v > 0 && v !== value) onValue(v);
      }}
      onBlur={() => setText(String(value))}
    />
  );
}

export function HemocytometerPanel(props: HemocytometerPanelProps) {
  const { grid, result, labels, readOnly } = props;
  const counted = new Set(grid.squares);
  const live = new Set(grid.liveLabelIds);

  return (
    <section className="chamber-panel" aria-label="Cámara de Neubauer">
      <div className="chamber-head">
        <span className="panel-title">Cámara de Neubauer</span>
        <Kbd>N</Kbd>
        <span className="editor-grow" />
        <button
          type="button"
          className="btn btn-icon btn-ghost btn-sm"
          aria-label="Ocultar cámara de Neubauer"
          title="Ocultar (la imagen conserva la cuadrícula; para sacarla usá «Quitar de esta imagen»)"
          onClick={props.onClose}
        >
          <Icon name="close" size={13} />
        </button>
      </div>

      <div className="chamber-figures">
        <div className="chamber-figure is-main">
          <span className="chamber-figure-label">Células/mL</span>
          <span className="chamber-figure-value num">{formatScientific(result.concentration)}</span>
        </div>
        <div className="chamber-figure">
          <span className="chamber-figure-label">Vivas/mL</span>
          <span className="chamber-figure-value num">{formatScientific(result.liveConcentration)}</span>
        </div>
        <div className="chamber-figure">
          <span className="chamber-figure-label">Viabilidad</span>
          <span className="chamber-figure-value num">{formatPercent(result.viability)}</span>
        </div>
        <div className="chamber-figure">
          <span className="chamber-figure-label">Contadas</span>
          <span className="chamber-figure-value num">
            {formatInt(result.cellsCounted)}
            <span className="faint chamber-figure-unit"> en {result.counted.length}</span>
          </span>
        </div>
      </div>

      <div className="chamber-field">
        <span className="field-label">Cuadros</span>
        <div className="chamber-squares" role="group" aria-label="Cuadros que se cuentan">
          {result.squares.map((s) => {
            const on = counted.has(s.index);
            return (
              <button
                key={s.index}
                type="button"
                className={`chamber-square num${on ? ' is-counted' : ''}`}
                aria-pressed={on}
                disabled={readOnly}
                title={`Cuadro ${s.index + 1}: ${pluralize(s.total, 'célula', 'células')}${on ? ' (se cuenta)' : ''}`}
                onClick={() => props.onChange(toggleSquare(grid, s.index))}
              >
                {formatInt(s.total)}
              </button>
            );
          })}
        </div>
      </div>

      <label className="chamber-field">
        <span className="field-label">Dilución</span>
        <DilutionField
          value={grid.dilution}
          disabled={readOnly}
          onValue={(v) => {
            const next = withDilution(grid, v);
            if (next) props.onChange(next);
          }}
        />
        <span className="field-hint">Ej.: 2 con azul tripán 1:1</span>
      </label>

      <div className="chamber-field">
        <span className="field-label">Cuentan como vivas</span>
        <div className="chamber-live">
          {labels.map((l) => {
            const on = live.has(l.id);
            return (
              <button
                key={l.id}
                type="button"
                className={`chamber-live-chip${on ? ' is-on' : ''}`}
                aria-pressed={on}
                disabled={readOnly}
                onClick={() => props.onChange(toggleLiveLabel(grid, l.id))}
              >
                <ColorDot color={l.color} size={8} round />
                <span className="ellipsis">{l.name}</span>
                {on && <Icon name="check" size={11} />}
              </button>
            );
          })}
        </div>
      </div>

      {!readOnly && (
        <div className="chamber-actions">
          {props.onFit && (
            <button type="button" className="btn btn-sm" title="Usa µm/px para que la cuadrícula mida 3 × 3 mm" onClick={props.onFit}>
              <Icon name="ruler" size={13} />
              Ajustar a la calibración
            </button>
          )}
          <button
            type="button"
            className="btn btn-sm btn-danger"
            title="Esta imagen deja de contar en el resumen de la cámara de Neubauer en Resultados"
            onClick={props.onRemove}
          >
            <Icon name="trash" size={13} />
            Quitar de esta imagen
          </button>
        </div>
      )}

      {result.warnings.length > 0 && (
        <ul className="chamber-warnings">
          {result.warnings.map((w) => (
            <li key={w}>
              <Icon name="warning" size={13} />
              <span>{w}</span>
            </li>
          ))}
        </ul>
      )}

      <p className="chamber-note faint">
        Promedio por cuadro × 10⁴ × dilución. Cuentan las células con el centro adentro o sobre los bordes superior e izquierdo.
        {!readOnly && ' Con V: arrastrá la cuadrícula, ajustá las esquinas y hacé clic en un cuadro para incluirlo.'}
      </p>
    </section>
  );
}
