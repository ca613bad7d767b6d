// The plate view of the batch panel: the plate format question, the metric
// picker and format switch, the plate grid with the chosen well's images,
// and the images without a usable well, each with a box to type one.
import { useCallback, useMemo, useState } from 'react';
import { analysisLabels } from '../../detection/analysisRecords';
import { ColorDot } from '../../detection/components/ColorDot';
import { ImageStatus } from '../../detection/components/ImageStatus';
import { ImageThumbnail } from '../../detection/components/ImageThumbnail';
import { appStore } from '../../project/appStore';
import type { Analysis, AnalysisImage, Label } from '../../project/types';
import { DropdownMenu, Icon, type MenuEntry, MiddleCut } from '../../shell/components';
import { pluralize } from '../../shell/format';
import {
  PLATE_FORMAT_LIST,
  aggregateWells,
  checkWellInput,
  misfitWellText,
  plateMetricColor,
  plateMetricLabel,
  setImageWell,
  setPlateFormat,
  wellFitsPlate,
  type PlateFormat,
  type PlateMetric,
} from '../plate';
import { PlateGrid } from './PlateGrid';
import './plate.css';

export interface PlateMapProps {
  analysis: Analysis;
  onOpenImage: (imageId: string) => void;
}

const canOpen = (image: AnalysisImage) => image.status === 'done' || image.status === 'error';

export function PlateMap({ analysis, onOpenImage }: PlateMapProps) {
  // The project's labels and id alone: a run's writes to the project leave the plate's labels (and its wells) as they are.
  const projectLabels = appStore((s) => s.project?.labels);
  const projectId = appStore((s) => s.project?.id);
  const snapshot = analysis.labelsSnapshot;
  const labels = useMemo(
    () => (projectLabels ? analysisLabels({ labelsSnapshot: snapshot }, { labels: projectLabels }) : (snapshot ?? [])),
    [snapshot, projectLabels],
  );
  const [metric, setMetric] = useState<PlateMetric>({ kind: 'total' });
  const [selected, setSelected] = useState<string | null>(null);
  const toggleWell = useCallback((well: string) => setSelected((s) => (s === well ? null : well)), []);
  const aggregates = useMemo(() => aggregateWells(analysis.images), [analysis.images]);
  const locked = !!analysis.locked;
  const format = analysis.plate?.format;

  if (format === undefined) {
    return (
      <div className="plate-question">
        <strong>¿De qué placa vienen las imágenes?</strong>
        <span className="muted">
          El pocillo se lee del nombre de archivo (A01, B12, r02c05, Well C3…). Las imágenes sin pocillo reconocible se pueden asignar a mano.
        </span>
        <div style={{ display: 'flex', gap: 8 }}>
          {PLATE_FORMAT_LIST.map((f) => (
            <button key={f} type="button" className="btn" disabled={locked} onClick={() => setPlateFormat(analysis.id, f)}>
              Placa de {f}
            </button>
          ))}
        </div>
      </div>
    );
  }

  const withImages = [...aggregates.values()].filter((a) => a.images.length > 0).length;
  const selectedAgg = selected ? aggregates.get(selected) : undefined;
  const noWell = analysis.images.filter((i) => !i.well);
  const misfit = analysis.images.filter((i) => i.well && !wellFitsPlate(i.well, format));
  const unplaced = [...noWell, ...misfit];

  return (
    <div className="plate-map">
      <div className="plate-toolbar">
        <PlateMetricPicker metric={metric} labels={labels} onChange={setMetric} />
        <span className="muted" style={{ fontSize: 12 }}>
          {pluralize(withImages, 'pocillo con imágenes', 'pocillos con imágenes')}
        </span>
        <span style={{ flex: 1 }} />
        <div className="seg" role="group" aria-label="Formato de placa">
          {PLATE_FORMAT_LIST.map((f) => (
            <button key={f} type="button" aria-pressed={format === f} disabled={locked} onClick={() => setPlateFormat(analysis.id, f)}>
              {f}
            </button>
          ))}
        </div>
      </div>
      <div className="plate-body">
        <PlateGrid
          format={format}
          aggregates={aggregates}
          metric={metric}
          labels={labels}
          selected={selected}
          onSelect={toggleWell}
        />
        {selected && selectedAgg && (
          <div className="plate-side">
            <div style={{ fontSize: 13 }}>
              <strong>{selected}</strong>{' '}
              <span className="muted">
                {selectedAgg.done > 0 ? pluralize(selectedAgg.total, 'célula', 'células') : 'Sin analizar'} ·{' '}
                {pluralize(selectedAgg.images.length, 'imagen', 'imágenes')}
              </span>
            </div>
            {selectedAgg.images.map((image) => (
              <WellImageRow
                key={image.id}
                projectId={projectId}
                image={image}
                locked={locked}
                onOpen={() => onOpenImage(image.id)}
                onRemove={() => setImageWell(analysis.id, image.id, undefined)}
              />
            ))}
          </div>
        )}
      </div>
      {unplaced.length > 0 && (
        <div style={{ display: 'flex', flexDirection: 'column', gap: 6 }}>
          <div style={{ fontSize: 13 }}>
            <strong>Sin pocillo</strong>{' '}
            <span className="muted">
              {pluralize(unplaced.length, 'imagen', 'imágenes')} · escribí el pocillo (p. ej. B07) y Enter
            </span>
          </div>
          {unplaced.map((image) => (
            <WellAssignInput
              key={`${image.id}/${image.well ?? ''}/${format}`}
              projectId={projectId}
              image={image}
              format={format}
              locked={locked}
              onOpen={() => onOpenImage(image.id)}
              onAssign={(well) => setImageWell(analysis.id, image.id, well)}
            />
          ))}
        </div>
      )}
    </div>
  );
}

export interface PlateMetricPickerProps {
  metric: PlateMetric;
  labels: readonly Label[];
  onChange: (metric: PlateMetric) => void;
}

const sameMetric = (a: PlateMetric, b: PlateMetric) =>
  a.kind === b.kind && (a.kind === 'total' || (b.kind !== 'total' && a.labelId === b.labelId));

export function PlateMetricPicker({ metric, labels, onChange }: PlateMetricPickerProps) {
  const entry = (m: PlateMetric): MenuEntry => ({
    label: plateMetricLabel(m, labels),
    icon: sameMetric(m, metric) ? 'check' : undefined,
    inset: !sameMetric(m, metric),
    onSelect: () => onChange(m),
  });
  const items: MenuEntry[] = [
    entry({ kind: 'total' }),
    'sep',
    ...labels.map((l) => entry({ kind: 'count', labelId: l.id })),
    'sep',
    ...labels.map((l) => entry({ kind: 'pct', labelId: l.id })),
  ];
  return (
    <DropdownMenu
      items={items}
      trigger={(toggle, open) => (
        <button type="button" className="btn btn-sm" aria-haspopup="menu" aria-expanded={open} onClick={toggle}>
          {metric.kind !== 'total' && <ColorDot color={plateMetricColor(metric, labels)} size={8} round />}
          {plateMetricLabel(metric, labels)}
          <Icon name="chevronDown" size={12} />
        </button>
      )}
    />
  );
}

export interface WellImageRowProps {
  projectId: string | undefined;
  image: AnalysisImage;
  locked: boolean;
  onOpen: () => void;
  onRemove: () => void;
}

export function WellImageRow({ projectId, image, locked, onOpen, onRemove }: WellImageRowProps) {
  return (
    <div className="plate-well-row">
      <ImageThumbnail projectId={projectId} imageId={image.id} size={36} />
      <MiddleCut text={image.name} />
      <ImageStatus image={image} />
      {canOpen(image) && (
        <button type="button" className="btn btn-sm btn-ghost" onClick={onOpen}>
          Abrir
        </button>
      )}
      {!locked && (
        <button type="button" className="btn btn-sm btn-ghost btn-icon" aria-label="Quitar del pocillo" title="Quitar del pocillo" onClick={onRemove}>
          <Icon name="close" size={14} />
        </button>
      )}
    </div>
  );
}

export interface WellAssignInputProps {
  projectId: string | undefined;
  image: AnalysisImage;
  format: PlateFormat;
  locked: boolean;
  onOpen: () => void;
  onAssign: (well: string) => void;
}

export function WellAssignInput({ projectId, image, format, locked, onOpen, onAssign }: WellAssignInputProps) {
  const [text, setText] = useState(image.well ?? '');
  const [error, setError] = useState<string | null>(() =>
    image.well && !wellFitsPlate(image.well, format) ? misfitWellText(image.well, format) : null,
  );
  const validate = () => {
    const result = checkWellInput(text, format);
    if ('error' in result) setError(result.error);
    else {
      setError(null);
      onAssign(result.well);
    }
  };
  return (
    <div className="plate-assign">
      <button
        type="button"
        className="plate-thumb-btn"
        aria-label={`Abrir ${image.name}`}
        onClick={() => {
          if (canOpen(image)) onOpen();
        }}
      >
        <ImageThumbnail projectId={projectId} imageId={image.id} size={28} />
      </button>
      <MiddleCut text={image.name} style={{ flex: 1 }} />
      <input
        className={error ? 'input plate-assign-input invalid' : 'input plate-assign-input'}
        aria-label={`Pocillo de ${image.name}`}
        aria-invalid={error !== null}
        placeholder="A01"
        value={text}
        title={error ?? undefined}
        disabled={locked}
        onChange={(e) => setText(e.target.value.toUpperCase())}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            validate();
          }
        }}
        onBlur={() => {
          if (text.trim() !== '') validate();
        }}
      />
    </div>
  );
}
