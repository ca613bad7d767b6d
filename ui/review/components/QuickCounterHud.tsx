// The quick counter's head-up panel over the canvas while counting: the
// tally of the configured labels with their keys, the hint, "Cambiar…" and
// "Terminar". Its keys (1–9, "[", "]", Escape, and R, C, V swallowed) are
// taken on the window before any other handler; every other key passes on
// to the canvas and the host.
import { useEffect, useRef } from 'react';
import type { Label } from '../../project/types';
import { formatInt } from '../../shell/format';
import { isEditableTarget, modalOpen } from '../../shell/keyboard';
import { growMarkSize, hudKeyAction, shrinkMarkSize, type QuickCountConfig } from '../quickCount';
import { QuickCounterTally, type TallyRow } from './QuickCounterTally';
import './QuickCounter.css';

export interface QuickCounterHudProps {
  labels: readonly Label[];
  config: QuickCountConfig;
  /** Marks per label id on the image. */
  counts: Readonly<Record<string, number>>;
  activeLabelId: string | null;
  onActiveLabel: (labelId: string) => void;
  /** A new mark size; the host stores it at once. */
  onSize: (size: number) => void;
  onExit: () => void;
  /** Reopens the set-up dialog; the button shows only with it. */
  onEdit?: () => void;
}

/** The configured labels that still exist, in key order. */
export function hudRows(labels: readonly Label[], config: QuickCountConfig, counts: Readonly<Record<string, number>>): TallyRow[] {
  const byId = new Map(labels.map((l) => [l.id, l]));
  return config.labelIds
    .map((id) => byId.get(id))
    .filter((l): l is Label => l !== undefined)
    .map((l, i) => ({ id: l.id, name: l.name, color: l.color, count: counts[l.id] ?? 0, key: String(i + 1) }));
}

export function hudHint(rows: number, size: number): string {
  return `Clic marca · clic sobre una marca la reetiqueta · 1–${rows} etiqueta · clic derecho borra · [ ] tamaño (${formatInt(size)} px) · H oculta marcas · F pantalla completa`;
}

export function QuickCounterHud(props: QuickCounterHudProps) {
  const { labels, config, counts, activeLabelId, onActiveLabel, onExit, onEdit } = props;
  const rows = hudRows(labels, config, counts);
  const latest = useRef({ rows, props });
  latest.current = { rows, props };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (isEditableTarget(e.target) || modalOpen()) return;
      const action = hudKeyAction(e);
      if (!action) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      const { rows: current, props: p } = latest.current;
      switch (action.kind) {
        case 'label': {
          const row = current[action.index];
          if (row) p.onActiveLabel(row.id);
          return;
        }
        case 'shrink':
          return p.onSize(shrinkMarkSize(p.config.size));
        case 'grow':
          return p.onSize(growMarkSize(p.config.size));
        case 'end':
          return p.onExit();
        case 'swallow':
          return;
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);

  return (
    <QuickCounterTally
      title="Contador rápido"
      rows={rows}
      activeId={activeLabelId}
      onPick={onActiveLabel}
      footer={
        <div className="qc-hud-foot">
          <p className="qc-hint">{hudHint(rows.length, config.size)}</p>
          <div className="qc-hud-actions">
            {onEdit && (
              <button type="button" className="btn btn-sm" title="Cambiar las etiquetas o el tamaño de la marca" onClick={onEdit}>
                Cambiar…
              </button>
            )}
            <button type="button" className="btn btn-sm btn-primary" onClick={onExit}>
              Terminar <kbd className="kbd">Esc</kbd>
            </button>
          </div>
        </div>
      }
    />
  );
}
