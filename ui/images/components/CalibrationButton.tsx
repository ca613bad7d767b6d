// The "Calibración" button of the image screens; it opens the calibration
// dialog for the shown image (when any) and its scope. When the shown
// image's calibration gives a field no microscope takes in, the button
// carries a warning sign (the chip may be hidden on narrow panels).
import { useState } from 'react';
import { appStore } from '../../project/appStore';
import type { ImportedImage } from '../../project/types';
import { Icon } from '../../shell/components/Icon';
import { effectivePixelSize, findProjectImage, formatFieldOfView, isPlausibleCalibration, type CalibrationScope } from '../calibration';
import { CalibrationDialog } from './CalibrationDialog';
import './calibration.css';

export interface CalibrationButtonProps {
  image?: ImportedImage | null;
  scope?: CalibrationScope | null;
}

const TITLE = 'µm por píxel del proyecto y de las imágenes';

export function CalibrationButton({ image: given, scope }: CalibrationButtonProps) {
  const [open, setOpen] = useState(false);
  const project = appStore((s) => s.project);
  const image = given ? (findProjectImage(project, given.id) ?? given) : undefined;
  const um = image ? effectivePixelSize(image, project) : undefined;
  const doubtful = image !== undefined && um !== undefined && !isPlausibleCalibration(um, image);
  return (
    <>
      <button
        type="button"
        className={`btn btn-sm${doubtful ? ' calibration-button-doubtful' : ''}`}
        title={doubtful ? `${TITLE} · ${image.name} da un campo de ${formatFieldOfView(image, um)}, fuera de lo que toma un microscopio: revisala` : TITLE}
        onClick={() => setOpen(true)}
      >
        <Icon name={doubtful ? 'warning' : 'ruler'} />
        Calibración
      </button>
      {open && <CalibrationDialog image={given} scope={scope} onClose={() => setOpen(false)} />}
    </>
  );
}
