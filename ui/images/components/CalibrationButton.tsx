// The "Calibración" button of the image screens; it opens the calibration
// dialog for the shown image (when any) and its scope.
import { useState } from 'react';
import type { ImportedImage } from '../../project/types';
import { Icon } from '../../shell/components/Icon';
import type { CalibrationScope } from '../calibration';
import { CalibrationDialog } from './CalibrationDialog';

export interface CalibrationButtonProps {
  image?: ImportedImage | null;
  scope?: CalibrationScope | null;
}

export function CalibrationButton({ image, scope }: CalibrationButtonProps) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" className="btn btn-sm" title="µm por píxel del proyecto y de las imágenes" onClick={() => setOpen(true)}>
        <Icon name="ruler" />
        Calibración
      </button>
      {open && <CalibrationDialog image={image} scope={scope} onClose={() => setOpen(false)} />}
    </>
  );
}
