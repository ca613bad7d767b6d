// The calibration dialog: the project's default µm per pixel, the shown
// image's own value, and a line measured on the image that yields one.
import { useState, type ReactNode } from 'react';
import { appStore } from '../../project/appStore';
import type { ImportedImage, Project } from '../../project/types';
import { Field } from '../../shell/components/Field';
import { Modal } from '../../shell/components/Modal';
import { formatInt } from '../../shell/format';
import { useStoredImageUrl } from '../../detection/useStoredImageUrl';
import {
  calibrationFromLine,
  calibrationSource,
  effectivePixelSize,
  findProjectImage,
  formatCalibrationInput,
  formatMeasure,
  formatUmPerPx,
  lineLengthPx,
  parseCalibrationInput,
  scopeImages,
  setImagesPixelSize,
  setProjectPixelSize,
  type CalibrationScope,
  type LengthUnit,
} from '../calibration';
import { ImageCanvas } from './ImageCanvas';
import { LineMeasureOverlay, type MeasureLine } from './LineMeasureOverlay';
import './calibration.css';

export interface CalibrationDialogProps {
  image?: ImportedImage | null;
  scope?: CalibrationScope | null;
  onClose: () => void;
}

const DEFAULT_PLACEHOLDER = '0,325';

function okToast(text: string): void {
  appStore.getState().toast(text, 'ok');
}

function setProjectValue(um: number | undefined): void {
  appStore.getState().updateProject((p) => setProjectPixelSize(p, um));
}

function setImagesValue(ids: Iterable<string>, um: number | undefined): void {
  const set = new Set(ids);
  appStore.getState().updateProject((p) => setImagesPixelSize(p, set, um));
}

export function CalibrationDialog({ image: given, scope, onClose }: CalibrationDialogProps) {
  const project = appStore((s) => s.project);
  const image = given ? (findProjectImage(project, given.id) ?? given) : undefined;
  const scoped = scopeImages(project, scope ?? undefined);

  const [projectText, setProjectText] = useState(() => formatCalibrationInput(project?.pixelSizeUm));
  const [imageText, setImageText] = useState(() => formatCalibrationInput(image?.pixelSizeUm));
  const projectInput = parseCalibrationInput(projectText);

  const saveProject = (um: number) => {
    setProjectValue(um);
    setProjectText(formatCalibrationInput(um));
    okToast(`Calibración del proyecto: ${formatUmPerPx(um)}`);
  };

  const applyToScope = (um: number) => {
    setImagesValue(
      scoped.map((img) => img.id),
      um,
    );
    okToast(`Calibración aplicada a ${formatInt(scoped.length)} imágenes: ${formatUmPerPx(um)}`);
  };

  return (
    <Modal title="Calibración" onClose={onClose} width={760}>
      <p className="calibration-note muted">
        Con µm por píxel la app informa tamaño de célula (µm, µm²), densidad (células/mm²) y muestra una barra de escala. Los
        TIFF de ImageJ, OME o con resolución en cm traen la calibración y se lee al importar.
      </p>
      <div className="calibration-panels" style={image ? undefined : { gridTemplateColumns: '1fr' }}>
        <section className="panel calibration-panel">
          <div className="calibration-panel-title">Proyecto (por defecto)</div>
          <div className="calibration-panel-text muted">Se usa en las imágenes que no tienen calibración propia.</div>
          <ValueInput
            id="calibration-project"
            label="µm por píxel del proyecto"
            text={projectText}
            placeholder={DEFAULT_PLACEHOLDER}
            onText={setProjectText}
            onSave={saveProject}
            remove={
              project?.pixelSizeUm !== undefined ? (
                <button
                  type="button"
                  className="btn btn-sm btn-ghost"
                  onClick={() => {
                    setProjectValue(undefined);
                    okToast('Se quitó la calibración del proyecto');
                  }}
                >
                  Quitar
                </button>
              ) : null
            }
          />
        </section>
        {image && project && (
          <ImagePanel
            image={image}
            project={project}
            text={imageText}
            onText={setImageText}
            onSave={(value) => {
              setImagesValue([image.id], value);
              setImageText(formatCalibrationInput(value));
              okToast(`Calibración de ${image.name}: ${formatUmPerPx(value)}`);
            }}
          />
        )}
      </div>
      {image && project ? (
        <LineMeasure
          image={image}
          project={project}
          scopeCount={scoped.length}
          scopeKind={scope?.kind}
          onApplyToImage={(um) => {
            setImagesValue([image.id], um);
            setImageText(formatCalibrationInput(um));
            okToast(`Calibración de ${image.name}: ${formatUmPerPx(um)}`);
          }}
          onApplyToScope={applyToScope}
          onApplyToProject={saveProject}
        />
      ) : (
        <div className="calibration-measure">
          <div className="muted">Abrí una imagen para medir la calibración sobre ella.</div>
          {scoped.length > 1 && projectInput !== undefined && (
            <div className="calibration-actions">
              <button type="button" className="btn btn-sm" onClick={() => applyToScope(projectInput)}>
                {`Aplicar ${formatUmPerPx(projectInput)} a las ${formatInt(scoped.length)} imágenes`}
              </button>
            </div>
          )}
        </div>
      )}
    </Modal>
  );
}

interface ValueInputProps {
  id: string;
  label: string;
  text: string;
  placeholder: string;
  onText: (text: string) => void;
  onSave: (um: number) => void;
  remove: ReactNode;
}

/** A µm-per-pixel input with its unit, "Guardar" and an optional "Quitar". */
function ValueInput({ id, label, text, placeholder, onText, onSave, remove }: ValueInputProps) {
  const value = parseCalibrationInput(text);
  return (
    <Field id={id} label={label}>
      <form
        className="calibration-input-row"
        onSubmit={(e) => {
          e.preventDefault();
          if (value !== undefined) onSave(value);
        }}
      >
        <input
          id={id}
          className="input num"
          inputMode="decimal"
          value={text}
          placeholder={placeholder}
          onChange={(e) => onText(e.target.value)}
        />
        <span className="muted">µm/px</span>
        <button type="submit" className="btn btn-sm btn-primary" disabled={value === undefined}>
          Guardar
        </button>
        {remove}
      </form>
    </Field>
  );
}

interface ImagePanelProps {
  image: ImportedImage;
  project: Project;
  text: string;
  onText: (text: string) => void;
  onSave: (um: number) => void;
}

function ImagePanel({ image, project, text, onText, onSave }: ImagePanelProps) {
  const um = effectivePixelSize(image, project);
  const source = calibrationSource(image, project);

  let now = um !== undefined ? `Ahora: ${formatUmPerPx(um)} (${source === 'image' ? 'propia de la imagen' : 'del proyecto'})` : 'Sin calibrar';
  now += ` · ${image.width}×${image.height} px`;
  if (um !== undefined) {
    now += ` · campo ${formatMeasure((image.width * um) / 1000)}×${formatMeasure((image.height * um) / 1000)} mm`;
  }

  return (
    <section className="panel calibration-panel">
      <div className="calibration-panel-title ellipsis" title={image.name}>
        {image.name}
      </div>
      <div className="calibration-panel-text muted">{now}</div>
      <ValueInput
        id="calibration-image"
        label="µm por píxel de la imagen"
        text={text}
        placeholder={formatCalibrationInput(effectivePixelSize(undefined, project)) || DEFAULT_PLACEHOLDER}
        onText={onText}
        onSave={onSave}
        remove={
          image.pixelSizeUm !== undefined ? (
            <button
              type="button"
              className="btn btn-sm btn-ghost"
              title="Volver a usar la calibración del proyecto"
              onClick={() => {
                setImagesValue([image.id], undefined);
                okToast(`${image.name} usa la calibración del proyecto`);
              }}
            >
              Quitar
            </button>
          ) : null
        }
      />
    </section>
  );
}

interface LineMeasureProps {
  image: ImportedImage;
  project: Project;
  scopeCount: number;
  scopeKind: CalibrationScope['kind'] | undefined;
  onApplyToImage: (um: number) => void;
  onApplyToScope: (um: number) => void;
  onApplyToProject: (um: number) => void;
}

function LineMeasure({ image, project, scopeCount, scopeKind, onApplyToImage, onApplyToScope, onApplyToProject }: LineMeasureProps) {
  const src = useStoredImageUrl(project.id, image.id);
  const [line, setLine] = useState<MeasureLine | null>(null);
  const [realText, setRealText] = useState('');
  const [unit, setUnit] = useState<LengthUnit>('µm');

  const lengthPx = line ? lineLengthPx(line.a, line.b, image) : undefined;
  const real = parseCalibrationInput(realText);
  const result = lengthPx !== undefined && real !== undefined ? calibrationFromLine(lengthPx, real, unit) : undefined;
  const disabled = result === undefined;

  return (
    <div className="calibration-measure">
      <div className="calibration-panel-title">Medir sobre la imagen</div>
      <div className="calibration-panel-text muted">
        Arrastrá una línea sobre una distancia conocida (barra de escala o micrómetro). Shift la mantiene recta; la rueda hace
        zoom.
      </div>
      <div className="calibration-canvas">
        <ImageCanvas
          src={src}
          imgW={image.width}
          imgH={image.height}
          shapes={[]}
          tool="view"
          fitKey={image.id}
          pixelSizeUm={effectivePixelSize(image, project)}
          renderOverlay={(ctx) => <LineMeasureOverlay ctx={ctx} line={line} onChange={setLine} />}
        />
      </div>
      <div className="calibration-input-row">
        <span>
          Línea: <span className="num">{lengthPx !== undefined ? `${formatMeasure(lengthPx)} px` : '—'}</span>
        </span>
        <span className="muted">equivale a</span>
        <input
          className="input num"
          inputMode="decimal"
          aria-label="Largo real"
          placeholder="100"
          value={realText}
          onChange={(e) => setRealText(e.target.value)}
        />
        <select className="select" aria-label="Unidad" value={unit} onChange={(e) => setUnit(e.target.value as LengthUnit)}>
          <option value="µm">µm</option>
          <option value="mm">mm</option>
        </select>
        {result !== undefined && <span className="num">{`= ${formatUmPerPx(result)}`}</span>}
      </div>
      <div className="calibration-actions">
        <button type="button" className="btn btn-sm btn-primary" disabled={disabled} onClick={() => result && onApplyToImage(result)}>
          Aplicar a esta imagen
        </button>
        {scopeCount > 1 && scopeKind && (
          <button type="button" className="btn btn-sm" disabled={disabled} onClick={() => result && onApplyToScope(result)}>
            {scopeKind === 'training'
              ? `Aplicar a las ${formatInt(scopeCount)} imágenes de entrenamiento`
              : `Aplicar a las ${formatInt(scopeCount)} imágenes del lote`}
          </button>
        )}
        <button type="button" className="btn btn-sm" disabled={disabled} onClick={() => result && onApplyToProject(result)}>
          Usar como valor del proyecto
        </button>
      </div>
    </div>
  );
}
