// File-name rules of image import: which extensions are accepted, which are
// camera RAW, and the short format name recorded on an imported image.

/** Camera-RAW extensions, developed by the backend. */
export const RAW_EXTENSIONS: readonly string[] = ['raw', 'dng', 'cr2', 'nef', 'nrw', 'arw', 'orf', 'rw2', 'raf', 'pef', 'srw'];

/** Every extension import accepts: the filter of source lists and of the file pickers. */
export const IMAGE_EXTENSIONS: readonly string[] = ['tif', 'tiff', 'png', 'jpg', 'jpeg', ...RAW_EXTENSIONS, 'bmp', 'webp'];

/** The text after the last "." lower-cased; a name without a point yields the whole name. */
export function fileExtension(name: string): string {
  return name.slice(name.lastIndexOf('.') + 1).toLowerCase();
}

export function isImageFileName(name: string): boolean {
  return IMAGE_EXTENSIONS.includes(fileExtension(name));
}

export function isRawFileName(name: string): boolean {
  return RAW_EXTENSIONS.includes(fileExtension(name));
}

export function isTiffFileName(name: string): boolean {
  const ext = fileExtension(name);
  return ext === 'tif' || ext === 'tiff';
}

/**
 * Files the backend decodes and stores on import (TIFF, RAW, PNG, JPEG); the
 * others (BMP, WebP) are decoded by the web view.
 */
export function isNativeImportFileName(name: string): boolean {
  const ext = fileExtension(name);
  return isTiffFileName(name) || isRawFileName(name) || ext === 'png' || ext === 'jpg' || ext === 'jpeg';
}

/** The `format` of an imported image: "tif", "jpg", "raw", or the lower-cased extension. */
export function imageFormatName(name: string): string {
  const ext = fileExtension(name);
  if (ext === 'tif' || ext === 'tiff') return 'tif';
  if (ext === 'jpg' || ext === 'jpeg') return 'jpg';
  if (RAW_EXTENSIONS.includes(ext)) return 'raw';
  return ext;
}
