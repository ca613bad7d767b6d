// The editor's side panel in reference mode: marks per label, the "every
// cell is marked" check box, the comparison with the AI once complete, the
// validation queue's progress, the list of marks and the key hint.
import { useMemo } from 'react';
import type { Analysis, AnalysisImage, Label } from '../../project/types';
import { Kbd } from '../../shell/components';
import { formatInt } from '../../shell/format';
import { deleteKeyLabel } from '../../shell/keyboard';
import { ColorDot } from '../../detection/components/ColorDot';
import { compareImageWithReference, labelAgreementPercent } from '../../project/referenceMatching';
import { referenceCounts, setReferenceComplete } from '../referenceMarks';
import { loadReferenceQueue, queueProgress } from '../referenceQueue';
import type { ReferenceEditing } from '../useReferenceEditing';
import './Editor.css';
import './Reference.css';

export interface ReferenceCountPanelProps {
  analysis: Pick<Analysis, 'id' | 'images'>;
  image: AnalysisImage;
  labels: readonly Label[];
  editing: Pick<ReferenceEditing, 'marks' | 'relabel'>;
  selectedId: string | null;
  onSelect: (markId: string) => void;
  activeLabelId: string | null;
  onActiveLabel: (labelId: string) => void;
  onNavigate: (imageId: string) => void;
  onExit: () => void;
}

export function ReferenceCountPanel(props: ReferenceCountPanelProps) {
  const { analysis, image, labels, editing, selectedId } = props;
  const marks = editing.marks;
  const selected = selectedId !== null && marks.some((m) => m.id === selectedId);
  const counts = referenceCounts(marks);
  const byId = new Map(labels.map((l) => [l.id, l]));
  const complete = image.reference?.complete === true;
  const comparison = complete ? compareImageWithReference(image) : null;
  // The queue is read when the image or its analysis changes; session storage is cheap to read.
  const progress = useMemo(
    () => queueProgress(loadReferenceQueue(analysis.id), analysis, image.id),
    [analysis, image.id],
  );

  const onLabelRow = (label: Label) => {
    if (selected && selectedId !== null) editing.relabel(selectedId, label.id);
    props.onActiveLabel(label.id);
  };

  return (
    <aside className="editor-side reference-panel" aria-label="Conteo de referencia">
      <section className="editor-counts-box">
        <div className="editor-counts">
          <div className="editor-counts-head">
            <span className="panel-title">Conteo de referencia</span>
            <span className="num">{formatInt(marks.length)}</span>
          </div>
          <p className="reference-intro muted">
            Marcá cada célula con el contador rápido (P, un clic por célula) o dibujala con R o C. Sirve para medir cuánto acierta la IA
            (Resultados → Precisión).
          </p>
          {labels.map((label, i) => (
            <button
              key={label.id}
              type="button"
              className="list-row editor-label-row"
              aria-selected={props.activeLabelId === label.id}
              title={selected ? `Cambiar la marca seleccionada a «${label.name}»` : `Usar «${label.name}» para nuevas marcas`}
              onClick={() => onLabelRow(label)}
            >
              <ColorDot color={label.color} size={10} round />
              <span className="ellipsis editor-grow">{label.name}</span>
              <span className="num">{formatInt(counts.get(label.id) ?? 0)}</span>
              {i < 9 && <Kbd>{i + 1}</Kbd>}
            </button>
          ))}
        </div>
      </section>

      <label className="reference-complete">
        <input type="checkbox" checked={complete} onChange={(e) => setReferenceComplete(analysis.id, image.id, e.currentTarget.checked)} />
        <span>
          <span className="reference-complete-title">Marqué todas las células de esta imagen</span>
          <span className="field-hint">Solo las imágenes completas cuentan para la precisión.</span>
        </span>
      </label>

      {comparison && (
        <section className="reference-comparison" aria-label="Comparación con la IA">
          <div className="reference-tiles">
            <div className="reference-tile is-ok">
              <span className="reference-tile-value num">{formatInt(comparison.tp)}</span>
              <span className="reference-tile-label">Encontró</span>
            </div>
            <div className="reference-tile is-warn">
              <span className="reference-tile-value num">{formatInt(comparison.fn)}</span>
              <span className="reference-tile-label">Se le pasaron</span>
            </div>
            <div className="reference-tile is-danger">
              <span className="reference-tile-value num">{formatInt(comparison.fp)}</span>
              <span className="reference-tile-label">Inventó</span>
            </div>
          </div>
          <div className="faint reference-comparison-line">
            IA: {formatInt(comparison.ai)} · Manual: {formatInt(comparison.manual)} · etiqueta coincide en {labelAgreementPercent(comparison)} % de
            las encontradas
          </div>
        </section>
      )}

      {progress && (
        <div className="reference-queue">
          <span className="muted">
            Validación: imagen {progress.position} de {progress.count}
          </span>
          {progress.nextId ? (
            <button type="button" className="btn btn-sm btn-primary" onClick={() => props.onNavigate(progress.nextId as string)}>
              Siguiente
            </button>
          ) : (
            <span className="reference-queue-done">Cola completa</span>
          )}
        </div>
      )}

      <div className="editor-list-head">
        <span className="panel-title">Marcas</span>
        <button type="button" className="btn btn-sm btn-ghost" title="Salir del conteo de referencia (M)" onClick={props.onExit}>
          Ver la IA <Kbd>M</Kbd>
        </button>
      </div>
      <div className="editor-list-box">
        <div className="editor-list scroll" role="listbox" aria-label="Marcas de referencia">
          {marks.length === 0 && <div className="editor-empty faint">Todavía no marcaste células en esta imagen.</div>}
          {marks.map((m, i) => {
            const label = byId.get(m.labelId);
            return (
              <button
                key={m.id}
                type="button"
                role="option"
                className="list-row editor-det-row"
                aria-selected={m.id === selectedId}
                onClick={() => props.onSelect(m.id)}
              >
                <span className="num faint editor-det-number">{i + 1}</span>
                <span
                  className="editor-swatch"
                  aria-hidden="true"
                  style={{ borderColor: label?.color ?? '#fff', borderStyle: 'solid', borderRadius: m.shape === 'ellipse' ? '50%' : 3 }}
                />
                <span className="ellipsis editor-grow">{label?.name ?? 'Etiqueta eliminada'}</span>
              </button>
            );
          })}
        </div>
      </div>

      <div className="editor-hint faint">
        {`P contador rápido · R / C marca · V mueve · 1–9 etiqueta · ${deleteKeyLabel} borra · ⌘/Ctrl Z deshace · F pantalla completa · M sale`}
      </div>
    </aside>
  );
}
