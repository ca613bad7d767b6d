import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const shell = vi.hoisted(() => ({ desktop: true, pickFiles: vi.fn() }));
vi.mock('../../shell/services', async (importOriginal) => {
  const actual = await importOriginal<Record<string, unknown>>();
  return {
    ...actual,
    pickFiles: shell.pickFiles,
    get isDesktop() {
      return shell.desktop;
    },
  };
});

const { pickImageFiles } = await import('./pickImageFiles');

beforeEach(() => {
  shell.pickFiles.mockReset();
});
afterEach(() => {
  document.body.innerHTML = '';
});

describe('pickImageFiles', () => {
  it('in the desktop shell asks the native dialog for several image files and keeps every pick (the import refuses the others by name)', async () => {
    shell.desktop = true;
    shell.pickFiles.mockResolvedValue(['/datos/placa/A1.tif', 'C:\\fotos\\B2.JPG', '/datos/notas.txt']);
    const sources = await pickImageFiles();
    expect(shell.pickFiles).toHaveBeenCalledWith({
      title: 'Agregar imágenes',
      extensions: expect.arrayContaining(['tif', 'tiff', 'png', 'jpg', 'jpeg', 'dng', 'bmp', 'webp']),
      multiple: true,
    });
    expect(sources.map((s) => s.name)).toEqual(['A1.tif', 'B2.JPG', 'notas.txt']);
  });

  it('a cancelled native dialog answers no source', async () => {
    shell.desktop = true;
    shell.pickFiles.mockResolvedValue([]);
    expect(await pickImageFiles()).toEqual([]);
  });

  it('in a plain browser uses a hidden multiple file input filtered by extension, removed afterwards', async () => {
    shell.desktop = false;
    const click = vi.spyOn(HTMLInputElement.prototype, 'click').mockImplementation(() => {});
    const pending = pickImageFiles();
    const input = document.querySelector('input[type=file]') as HTMLInputElement;
    expect(click).toHaveBeenCalled();
    expect(input.multiple).toBe(true);
    expect(input.accept.split(',')).toEqual(expect.arrayContaining(['.tif', '.png', '.jpeg', '.nef']));
    const files = [new File(['a'], 'a.png'), new File(['b'], 'b.txt')];
    Object.defineProperty(input, 'files', { value: files });
    input.dispatchEvent(new Event('change'));
    expect((await pending).map((s) => s.name)).toEqual(['a.png', 'b.txt']);
    expect(document.querySelector('input[type=file]')).toBeNull();

    const cancelled = pickImageFiles();
    document.querySelector('input[type=file]')!.dispatchEvent(new Event('cancel'));
    expect(await cancelled).toEqual([]);
  });
});
