// The quick counter's set-up dialog: up to four labels on the keys 1 to 4
// and the mark diameter. In the training workspace it can also add a new
// project label, which takes the first free key. Closing it with changes
// asks first.
import { useState } from 'react';
import type { Label } from '../../project/types';
import { clamp } from '../../shell/format';
import { GuardedModal } from '../../shell/components';
import { ColorDot } from '../../detection/components/ColorDot';
import {
  canStartCounting,
  configFromSlots,
  hasRepeatedLabel,
  initialSlots,
  MIN_MARK_SIZE,
  placeOnFreeKey,
  QUICK_COUNT_KEYS,
  SIZE_SLIDER_MAX,
  SIZE_SLIDER_MIN,
  sizeFromText,
  type QuickCountConfig,
} from '../quickCount';
import './QuickCounter.css';

export interface QuickCounterDialogProps {
  labels: readonly Label[];
  initial: QuickCountConfig | null;
  onStart: (config: QuickCountConfig) => void;
  onClose: () => void;
  /** Creates a project label by name and answers its id (training only). */
  onCreateLabel?: (name: string) => string | null | undefined;
}

export function QuickCounterDialog({ labels, initial, onStart, onClose, onCreateLabel }: QuickCounterDialogProps) {
  const [slots, setSlots] = useState<(string | null)[]>(() => initialSlots(initial, labels));
  const [sizeText, setSizeText] = useState(() => String(initial?.size ?? ''));
  const [newName, setNewName] = useState('');
  const [opened] = useState(() => ({ slots, sizeText }));
  const changed = newName.trim() !== '' || sizeText !== opened.sizeText || slots.some((s, i) => s !== opened.slots[i]);
  const size = sizeFromText(sizeText);
  const allowed = canStartCounting(slots, size);
  const byId = new Map(labels.map((l) => [l.id, l]));
  const freeKey = slots.includes(null);

  const start = () => {
    if (allowed) onStart(configFromSlots(slots, size));
  };

  const setSlot = (index: number, labelId: string | null) => setSlots((s) => s.map((v, i) => (i === index ? labelId : v)));

  const add = () => {
    const name = newName.trim();
    if (!onCreateLabel || name === '' || !freeKey) return;
    const found = labels.find((l) => l.name.trim().toLowerCase() === name.toLowerCase());
    const id = found?.id ?? onCreateLabel(name);
    if (id) setSlots((s) => placeOnFreeKey(s, id));
    setNewName('');
  };

  return (
    <GuardedModal
      changed={changed}
      discardBody="Los cambios del contador rápido no se aplicaron. Si cerrás ahora, se pierden."
      title="Contador rápido"
      width={460}
      onClose={onClose}
      footer={
        <>
          <button type="button" className="btn" onClick={onClose}>
            Cancelar
          </button>
          <button type="button" className="btn btn-primary" disabled={!allowed} onClick={start}>
            Empezar a contar
          </button>
        </>
      }
    >
      <div className="qc-dialog">
        <p className="qc-dialog-text">
          Elegí hasta 4 etiquetas. Mientras contás, las teclas 1–4 cambian la etiqueta y cada clic marca una célula, sin dibujarla. Un clic sobre
          una célula ya marcada le cambia la etiqueta.
        </p>
        <div className="qc-slots">
          {Array.from({ length: QUICK_COUNT_KEYS }, (_, i) => {
            const chosen = slots[i] ? byId.get(slots[i] as string) : undefined;
            return (
              <div className="qc-slot" key={i}>
                <kbd className="qc-key">{i + 1}</kbd>
                <ColorDot color={chosen?.color ?? 'transparent'} round style={chosen ? undefined : { border: '1px dashed var(--line2)' }} />
                <select
                  className="select"
                  aria-label={`Etiqueta de la tecla ${i + 1}`}
                  autoFocus={i === 0}
                  value={slots[i] ?? ''}
                  onChange={(e) => setSlot(i, e.target.value === '' ? null : e.target.value)}
                  onKeyDown={(e) => {
                    if (e.key !== 'Enter') return;
                    e.preventDefault();
                    start();
                  }}
                >
                  <option value="">Sin usar</option>
                  {labels.map((l) => (
                    <option key={l.id} value={l.id}>
                      {l.name}
                    </option>
                  ))}
                </select>
              </div>
            );
          })}
        </div>
        {hasRepeatedLabel(slots) && <p className="qc-error">Hay una etiqueta repetida en dos teclas.</p>}
        {labels.length === 0 && !onCreateLabel && <p className="qc-error">Este análisis no tiene etiquetas.</p>}
        {onCreateLabel && (
          <div className="qc-new">
            <label className="field-label" htmlFor="qc-new-label">
              Etiqueta nueva
            </label>
            <div className="qc-new-row">
              <input
                id="qc-new-label"
                className="input"
                placeholder="Ej.: Muerta"
                value={newName}
                onChange={(e) => setNewName(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key !== 'Enter') return;
                  e.preventDefault();
                  add();
                }}
              />
              <button type="button" className="btn" disabled={newName.trim() === '' || !freeKey} onClick={add}>
                Agregar
              </button>
            </div>
            <p className="field-hint">Se crea como etiqueta del proyecto y ocupa la primera tecla libre.</p>
          </div>
        )}
        <div className="qc-size">
          <span className="field-label">Tamaño de la marca</span>
          <div className="qc-size-row">
            <input
              type="range"
              min={SIZE_SLIDER_MIN}
              max={SIZE_SLIDER_MAX}
              step={1}
              aria-label="Tamaño de la marca"
              value={clamp(size, SIZE_SLIDER_MIN, SIZE_SLIDER_MAX)}
              onChange={(e) => setSizeText(e.target.value)}
            />
            <input
              type="number"
              className="input qc-size-input"
              min={MIN_MARK_SIZE}
              aria-label="Diámetro en píxeles"
              value={sizeText}
              onChange={(e) => setSizeText(e.target.value)}
            />
            <span>px</span>
          </div>
          <p className="field-hint">Diámetro de cada marca. Mientras contás se ajusta con [ y ].</p>
        </div>
      </div>
    </GuardedModal>
  );
}
