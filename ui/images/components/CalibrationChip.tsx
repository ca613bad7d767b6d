// A small chip with an image's effective calibration; it opens the
// calibration dialog for that image. A value that gives a field no
// microscope takes in shows a warning sign, so it is checked before sizes
// and densities are read from it.
import { useState } from 'react';
import { appStore } from '../../project/appStore';
import type { ImportedImage } from '../../project/types';
import { Icon } from '../../shell/components/Icon';
import {
  calibrationSource,
  effectivePixelSize,
  findProjectImage,
  formatFieldOfView,
  formatUmPerPx,
  formatUmPerPxNumber,
  isPlausibleCalibration,
  type CalibrationScope,
} from '../calibration';
import { CalibrationDialog } from './CalibrationDialog';
import './calibration.css';

export interface CalibrationChipProps {
  image: ImportedImage;
  scope?: CalibrationScope | null;
  /**
   * For a narrow tool bar: the value without its unit, or only the ruler
   * when there is none; the tooltip and the accessible name stay whole.
   */
  short?: boolean;
}

export function CalibrationChip({ image: given, scope, short = false }: CalibrationChipProps) {
  const project = appStore((s) => s.project);
  const [open, setOpen] = useState(false);
  const image = findProjectImage(project, given.id) ?? given;
  const um = effectivePixelSize(image, project);
  const source = calibrationSource(image, project);
  const doubtful = um !== undefined && !isPlausibleCalibration(um, image);
  let title =
    um === undefined
      ? 'Sin calibrar: cargá µm por píxel para medir tamaños'
      : `Calibración: ${formatUmPerPx(um)} ${source === 'image' ? '(de la imagen)' : '(del proyecto)'}`;
  if (doubtful) title += ` · da un campo de ${formatFieldOfView(image, um)}, fuera de lo que toma un microscopio: revisala`;

  const text = formatUmPerPx(um);
  const shown = short ? formatUmPerPxNumber(um) : text;

  return (
    <>
      <button
        type="button"
        className={`calibration-chip${um === undefined ? ' is-uncalibrated' : ''}${doubtful ? ' is-doubtful' : ''}${short ? ' is-short' : ''}`}
        title={title}
        aria-label={short ? text : undefined}
        onClick={() => setOpen(true)}
      >
        <Icon name={doubtful ? 'warning' : 'ruler'} size={12} />
        {shown !== null && <span className="num">{shown}</span>}
      </button>
      {open && <CalibrationDialog image={given} scope={scope} onClose={() => setOpen(false)} />}
    </>
  );
}
