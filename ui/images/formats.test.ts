import { describe, expect, it } from 'vitest';
import { IMAGE_EXTENSIONS, RAW_EXTENSIONS, fileExtension, imageFormatName, isImageFileName, isNativeImportFileName, isRawFileName } from './formats';

describe('image file names', () => {
  it('lists the accepted extensions in their fixed order', () => {
    expect(RAW_EXTENSIONS).toHaveLength(11);
    expect(IMAGE_EXTENSIONS).toEqual([
      'tif', 'tiff', 'png', 'jpg', 'jpeg',
      'raw', 'dng', 'cr2', 'nef', 'nrw', 'arw', 'orf', 'rw2', 'raf', 'pef', 'srw',
      'bmp', 'webp',
    ]);
  });

  it.each([
    ['celulas.TIF', 'tif', 'tif', true],
    ['a.b.tiff', 'tiff', 'tif', true],
    ['foto.JPEG', 'jpeg', 'jpg', true],
    ['foto.jpg', 'jpg', 'jpg', true],
    ['IMG_0001.CR2', 'cr2', 'raw', true],
    ['muestra.png', 'png', 'png', true],
    ['scan.bmp', 'bmp', 'bmp', true],
    ['x.webp', 'webp', 'webp', true],
    ['png', 'png', 'png', true], // no point: the whole name, as the rule says
    ['informe.pdf', 'pdf', 'pdf', false],
    ['imagen.jp2', 'jp2', 'jp2', false],
    ['sin_extension', 'sin_extension', 'sin_extension', false],
  ])('%s → extension %s, format %s, accepted %s', (name, ext, format, accepted) => {
    expect(fileExtension(name)).toBe(ext);
    expect(imageFormatName(name)).toBe(format);
    expect(isImageFileName(name)).toBe(accepted);
  });

  it('tells RAW names apart', () => {
    expect(isRawFileName('a.NEF')).toBe(true);
    expect(isRawFileName('a.tif')).toBe(false);
  });

  it('leaves BMP and WebP (and anything not an image) to the web view; the backend takes the rest', () => {
    const native = IMAGE_EXTENSIONS.filter((ext) => isNativeImportFileName(`a.${ext.toUpperCase()}`));
    expect(native).toEqual(IMAGE_EXTENSIONS.filter((ext) => ext !== 'bmp' && ext !== 'webp'));
    expect(isNativeImportFileName('informe.pdf')).toBe(false);
  });
});
