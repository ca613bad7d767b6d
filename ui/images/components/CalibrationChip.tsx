// A small chip with an image's effective calibration; it opens the
// calibration dialog for that image.
import { useState } from 'react';
import { appStore } from '../../project/appStore';
import type { ImportedImage } from '../../project/types';
import { Icon } from '../../shell/components/Icon';
import { calibrationSource, effectivePixelSize, findProjectImage, formatUmPerPx, type CalibrationScope } from '../calibration';
import { CalibrationDialog } from './CalibrationDialog';
import './calibration.css';

export interface CalibrationChipProps {
  image: ImportedImage;
  scope?: CalibrationScope | null;
}

export function CalibrationChip({ image: given, scope }: CalibrationChipProps) {
  const project = appStore((s) => s.project);
  const [open, setOpen] = useState(false);
  const image = findProjectImage(project, given.id) ?? given;
  const um = effectivePixelSize(image, project);
  const source = calibrationSource(image, project);
  const title =
    um === undefined
      ? 'Sin calibrar: cargá µm por píxel para medir tamaños'
      : `Calibración: ${formatUmPerPx(um)} ${source === 'image' ? '(de la imagen)' : '(del proyecto)'}`;

  return (
    <>
      <button
        type="button"
        className={`calibration-chip${um === undefined ? ' is-uncalibrated' : ''}`}
        title={title}
        onClick={() => setOpen(true)}
      >
        <Icon name="ruler" size={12} />
        <span className="num">{formatUmPerPx(um)}</span>
      </button>
      {open && <CalibrationDialog image={given} scope={scope} onClose={() => setOpen(false)} />}
    </>
  );
}
