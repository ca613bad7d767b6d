import { describe, expect, it, vi } from 'vitest';
import { captureDrop, dragHasFiles, filesInFolder, sourcesFromDrop } from './droppedSources';

// A folder tree as the web view's entry interface shows it: the reader
// answers in batches of at most two, then an empty batch.
type Tree = { [name: string]: Tree | string };

function fileEntry(path: string, name: string) {
  return {
    isFile: true,
    isDirectory: false,
    name,
    fullPath: `${path}/${name}`,
    file: (ok: (f: File) => void, fail: (e: unknown) => void) =>
      name.includes('roto') ? fail(new Error('no se puede leer')) : ok(new File([name], name)),
  };
}

function folderEntry(path: string, name: string, tree: Tree): FileSystemDirectoryEntry {
  const fullPath = `${path}/${name}`;
  return {
    isFile: false,
    isDirectory: true,
    name,
    fullPath,
    createReader() {
      const children = Object.entries(tree).map(([n, v]) => (typeof v === 'string' ? fileEntry(fullPath, n) : folderEntry(fullPath, n, v)));
      let at = 0;
      return {
        readEntries(ok: (batch: unknown[]) => void) {
          const batch = children.slice(at, at + 2);
          at += batch.length;
          ok(batch);
        },
      };
    },
  } as unknown as FileSystemDirectoryEntry;
}

describe('dragHasFiles', () => {
  it.each([
    [['Files'], true],
    [['text/plain', 'Files'], true],
    [['text/plain'], false],
    [[], false],
  ])('%o → %s', (types, expected) => {
    expect(dragHasFiles({ types })).toBe(expected);
  });
});

describe('folder drops', () => {
  const tree: Tree = {
    'pozo10.tif': '',
    'pozo2.tif': '',
    '.pozo2.tif': '',
    'notas.txt': '',
    sub: { 'b.png': '', 'a.jpg': '', vacio: {} },
    'roto.png': '',
    'pozo1.TIF': '',
  };

  it('walks sub-folders in natural name order, skipping hidden and unreadable entries', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const files = await filesInFolder(folderEntry('', 'placa', tree));
    expect(files.map((f) => f.name)).toEqual(['notas.txt', 'pozo1.TIF', 'pozo2.tif', 'pozo10.tif', 'a.jpg', 'b.png']);
    expect(error).toHaveBeenCalledWith('No se pudo leer el archivo /placa/roto.png:', expect.any(Error));
  });

  it('keeps drop order: a plain file, a folder’s images (its other files left out), a loose file of another type', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const loose = new File(['x'], 'suelta.png');
    const pdf = new File(['%PDF'], 'informe.pdf');
    const folder = folderEntry('', 'placa', tree);
    const dt = {
      files: [loose],
      items: [
        { kind: 'file', getAsFile: () => loose, webkitGetAsEntry: () => ({ isDirectory: false }) },
        { kind: 'string', getAsFile: () => null, webkitGetAsEntry: () => null },
        { kind: 'file', getAsFile: () => null, webkitGetAsEntry: () => folder },
        { kind: 'file', getAsFile: () => pdf, webkitGetAsEntry: () => ({ isDirectory: false }) },
      ],
    } as unknown as DataTransfer;
    const dropped = captureDrop(dt);
    expect(dropped.map((d) => d.kind)).toEqual(['file', 'folder', 'file']);
    const sources = await sourcesFromDrop(dropped);
    // The import refuses the PDF with its own line; the folder's notes are not the user's pick.
    expect(sources.map((s) => s.name)).toEqual(['suelta.png', 'pozo1.TIF', 'pozo2.tif', 'pozo10.tif', 'a.jpg', 'b.png', 'informe.pdf']);
  });

  it('takes the file list as it is where the items list is missing', () => {
    const a = new File(['a'], 'a.png');
    expect(captureDrop({ files: [a], items: undefined } as unknown as DataTransfer)).toEqual([{ kind: 'file', file: a }]);
  });
});
