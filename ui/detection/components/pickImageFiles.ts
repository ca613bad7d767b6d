// Asks the user for image files: the native open dialog in the desktop
// shell, a hidden file input in a plain browser. Answers no source when the
// user cancels.

import { IMAGE_EXTENSIONS } from '../../images/formats';
import { sourcesFromFiles, sourcesFromPaths, type ImageSource } from '../../images/importImages';
import { isDesktop, pickFiles } from '../../shell/services';

export const PICK_IMAGES_TITLE = 'Agregar imágenes';

function pickInBrowser(): Promise<ImageSource[]> {
  return new Promise((resolve) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.multiple = true;
    input.accept = IMAGE_EXTENSIONS.map((ext) => `.${ext}`).join(',');
    input.style.display = 'none';
    const finish = (sources: ImageSource[]) => {
      input.remove();
      resolve(sources);
    };
    input.addEventListener('change', () => finish(input.files ? sourcesFromFiles(input.files) : []), { once: true });
    input.addEventListener('cancel', () => finish([]), { once: true });
    document.body.appendChild(input);
    input.click();
  });
}

export async function pickImageFiles(): Promise<ImageSource[]> {
  if (!isDesktop) return pickInBrowser();
  const paths = await pickFiles({ title: PICK_IMAGES_TITLE, extensions: [...IMAGE_EXTENSIONS], multiple: true });
  return sourcesFromPaths(paths);
}
