// The calibration dialog: the project's default µm per pixel, the shown
// image's own value, and a line measured on the image that yields one.
// A value that gives a field no microscope takes in is pointed out; closing
// the dialog with a typed value or a measured line not applied asks first.
import { useState, type ReactNode } from 'react';
import { appStore } from '../../project/appStore';
import type { ImportedImage, Project } from '../../project/types';
import { Field } from '../../shell/components/Field';
import { Icon } from '../../shell/components/Icon';
import { MiddleCut } from '../../shell/components/MiddleCut';
import { GuardedModal } from '../../shell/components/GuardedModal';
import { formatInt } from '../../shell/format';
import { useStoredPicture } from '../useStoredImageUrl';
import {
  calibrationFromLine,
  calibrationSource,
  effectivePixelSize,
  findProjectImage,
  formatCalibrationInput,
  formatFieldOfView,
  formatMeasure,
  formatUmPerPx,
  isPlausibleCalibration,
  lineLengthPx,
  MICROSCOPE_FIELD_UM,
  MICROSCOPE_PIXEL_UM,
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
  const [measure, setMeasure] = useState<MeasureDraft>(NO_MEASURE);
  const changed =
    projectText !== formatCalibrationInput(project?.pixelSizeUm) ||
    (image !== undefined && imageText !== formatCalibrationInput(image.pixelSizeUm)) ||
    measureDraftPending(measure, image);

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
    <GuardedModal
      title="Calibración"
      onClose={onClose}
      width={760}
      changed={changed}
      discardBody="Hay un valor escrito o una línea medida que no se aplicó. Si cerrás ahora, se pierde."
    >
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
                    setProjectText('');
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
            onRemove={() => setImageText('')}
            onSave={(value) => {
              setImagesValue([image.id], value);
              setImageText(formatCalibrationInput(value));
              okToast(`Calibración de ${image.name}: ${formatUmPerPx(value)}`);
            }}
          />
        )}
      </div>
      {image && project && <CalibrationDoubt image={image} project={project} />}
      {image && project ? (
        <LineMeasure
          image={image}
          project={project}
          scopeCount={scoped.length}
          scopeKind={scope?.kind}
          draft={measure}
          onDraft={setMeasure}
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
    </GuardedModal>
  );
}

/** The line being measured, its typed real length and unit, and the last value applied from them. */
interface MeasureDraft {
  line: MeasureLine | null;
  realText: string;
  unit: LengthUnit;
  applied?: number;
}

const NO_MEASURE: MeasureDraft = { line: null, realText: '', unit: 'µm' };

function measureResult(draft: MeasureDraft, image: ImportedImage): number | undefined {
  const lengthPx = draft.line ? lineLengthPx(draft.line.a, draft.line.b, image) : undefined;
  const real = parseCalibrationInput(draft.realText);
  return lengthPx !== undefined && real !== undefined ? calibrationFromLine(lengthPx, real, draft.unit) : undefined;
}

/** A line drawn or a length typed whose value was not applied yet. */
function measureDraftPending(draft: MeasureDraft, image: ImportedImage | undefined): boolean {
  if (!image || (draft.line === null && draft.realText.trim() === '')) return false;
  const result = measureResult(draft, image);
  return result === undefined || result !== draft.applied;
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
  onRemove: () => void;
}

function ImagePanel({ image, project, text, onText, onSave, onRemove }: ImagePanelProps) {
  const um = effectivePixelSize(image, project);
  const source = calibrationSource(image, project);

  let now = um !== undefined ? `Ahora: ${formatUmPerPx(um)} (${source === 'image' ? 'propia de la imagen' : 'del proyecto'})` : 'Sin calibrar';
  now += ` · ${image.width}×${image.height} px`;
  if (um !== undefined) {
    now += ` · campo ${formatMeasure((image.width * um) / 1000)}×${formatMeasure((image.height * um) / 1000)} mm`;
  }

  return (
    <section className="panel calibration-panel">
      <MiddleCut text={image.name} className="calibration-panel-title" />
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
                onRemove();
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
  draft: MeasureDraft;
  onDraft: (draft: MeasureDraft) => void;
  onApplyToImage: (um: number) => void;
  onApplyToScope: (um: number) => void;
  onApplyToProject: (um: number) => void;
}

function LineMeasure({ image, project, scopeCount, scopeKind, draft, onDraft, onApplyToImage, onApplyToScope, onApplyToProject }: LineMeasureProps) {
  const picture = useStoredPicture(project.id, image.id);
  const { line, realText, unit } = draft;
  const setLine = (next: MeasureLine | null) => onDraft({ ...draft, line: next });
  const setRealText = (next: string) => onDraft({ ...draft, realText: next });
  const setUnit = (next: LengthUnit) => onDraft({ ...draft, unit: next });

  const lengthPx = line ? lineLengthPx(line.a, line.b, image) : undefined;
  const result = measureResult(draft, image);
  const apply = (to: (um: number) => void) => {
    if (result === undefined) return;
    to(result);
    onDraft({ ...draft, applied: result });
  };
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
          src={picture.src}
          screen={picture.screen}
          preview={picture.preview}
          onWantFull={picture.wantFull}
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
        <button type="button" className="btn btn-sm btn-primary" disabled={disabled} onClick={() => apply(onApplyToImage)}>
          Aplicar a esta imagen
        </button>
        {scopeCount > 1 && scopeKind && (
          <button type="button" className="btn btn-sm" disabled={disabled} onClick={() => apply(onApplyToScope)}>
            {scopeKind === 'training'
              ? `Aplicar a las ${formatInt(scopeCount)} imágenes de entrenamiento`
              : `Aplicar a las ${formatInt(scopeCount)} imágenes del lote`}
          </button>
        )}
        <button type="button" className="btn btn-sm" disabled={disabled} onClick={() => apply(onApplyToProject)}>
          Usar como valor del proyecto
        </button>
      </div>
    </div>
  );
}

/**
 * The warning below the panels when the image's calibration gives a field
 * no microscope takes in, with where such a value usually comes from.
 */
function CalibrationDoubt({ image, project }: { image: ImportedImage; project: Project }) {
  const um = effectivePixelSize(image, project);
  if (um === undefined || isPlausibleCalibration(um, image)) return null;
  const range = `de ${formatInt(MICROSCOPE_FIELD_UM.min)} µm a ${formatInt(MICROSCOPE_FIELD_UM.max / 1000)} mm de lado, hasta ${formatInt(MICROSCOPE_PIXEL_UM.max)} µm/px`;
  const where =
    calibrationSource(image, project) === 'image'
      ? 'Si el valor se leyó del archivo al importarlo, puede ser la resolución de pantalla o de impresión con que se guardó, no la del microscopio.'
      : 'Es el valor del proyecto: revisá que sea el de este microscopio y objetivo.';
  return (
    <div className="banner warn calibration-doubt" role="note">
      <Icon name="warning" size={15} className="banner-icon" />
      <div className="banner-text">
        <strong>
          Con {formatUmPerPx(um)} esta imagen abarca {formatFieldOfView(image, um)}: fuera de lo que toma un microscopio ({range}).
        </strong>{' '}
        {where} Medí una barra de escala abajo o corregí el valor.
      </div>
    </div>
  );
}
