import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { newProject } from '../project/model';
import type { Project } from '../project/types';

const h = vi.hoisted(() => ({
  write: vi.fn(),
  read: vi.fn(),
  remove: vi.fn(),
  pick: vi.fn(),
  readLocal: vi.fn(),
}));

vi.mock('../shell/services', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../shell/services')>()),
  documentService: { write: h.write, read: h.read, remove: h.remove },
  isDesktop: true,
  pickFiles: h.pick,
  readLocalFile: h.readLocal,
}));

const {
  MAX_PDF_BYTES,
  blobToBase64,
  countPdfPages,
  deleteDocument,
  formatDocSize,
  importPdfs,
  isPdfName,
  lastPathComponent,
  pickPdfFiles,
  pdfSourcesFromFiles,
  pdfUrl,
  pdfUrlCount,
  releasePdfUrl,
  releaseProjectPdfUrls,
} = await import('./bibliography');

const latin1 = (text: string) => Uint8Array.from(text, (c) => c.charCodeAt(0));

function pdfBytes(size: number): Uint8Array {
  const bytes = new Uint8Array(size);
  bytes.set(latin1('%PDF-1.7 /Type /Page').subarray(0, size));
  return bytes;
}

function host(initial: Project | null) {
  let current = initial;
  return {
    project: () => current,
    root: () => '/proyectos',
    update: (fn: (p: Project) => Project) => {
      if (current) current = fn(current);
    },
    close: () => {
      current = null;
    },
  };
}

const project = (extra: Partial<Project> = {}): Project => ({
  ...newProject({ name: 'P', description: '', provider: 'gemini', model: 'gemini-3.8-flash' }, 1),
  id: 'p_1',
  ...extra,
});

const created: string[] = [];
const revoked: string[] = [];

beforeEach(() => {
  h.write.mockReset().mockResolvedValue(undefined);
  h.read.mockReset().mockResolvedValue(new Blob([latin1('%PDF')], { type: 'application/pdf' }));
  h.remove.mockReset().mockResolvedValue(undefined);
  created.length = 0;
  revoked.length = 0;
  let n = 0;
  vi.spyOn(URL, 'createObjectURL').mockImplementation(() => {
    const url = `blob:pdf-${++n}`;
    created.push(url);
    return url;
  });
  vi.spyOn(URL, 'revokeObjectURL').mockImplementation((url) => void revoked.push(url));
});

afterEach(() => {
  releaseProjectPdfUrls('p_1');
  releaseProjectPdfUrls('p_2');
  vi.restoreAllMocks();
});

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('file names and sources', () => {
  it('takes PDFs by name in any case or by media type, and names picked paths by their last component', () => {
    expect(isPdfName('Paper.PDF')).toBe(true);
    expect(isPdfName('paper.pdf.txt')).toBe(false);
    const files = [
      new File(['a'], 'a.PDF'),
      new File(['b'], 'sin-extension', { type: 'application/pdf' }),
      new File(['c'], 'foto.png', { type: 'image/png' }),
    ];
    expect(pdfSourcesFromFiles(files).map((s) => s.name)).toEqual(['a.PDF', 'sin-extension']);
    expect(lastPathComponent('C:\\Users\\ana\\docs/protocolo.pdf')).toBe('protocolo.pdf');
  });
});

describe('pickPdfFiles', () => {
  it('asks the native dialog for several PDFs and names each chosen path by its last component', async () => {
    h.pick.mockResolvedValueOnce(['/home/ana/papers/Paper.PDF', 'C:\\datos\\protocolo.pdf', '/home/ana/notas.txt']);
    h.readLocal.mockResolvedValueOnce(latin1('%PDF'));
    const sources = await pickPdfFiles();
    expect(h.pick).toHaveBeenCalledWith({ title: 'Agregar documentos (PDF)', extensions: ['pdf'], multiple: true });
    expect(sources.map((s) => s.name)).toEqual(['Paper.PDF', 'protocolo.pdf']);
    await sources[0].read();
    expect(h.readLocal).toHaveBeenCalledWith('/home/ana/papers/Paper.PDF');
    h.pick.mockResolvedValueOnce([]);
    expect(await pickPdfFiles()).toEqual([]);
  });
});

describe('countPdfPages', () => {
  it.each([
    ['three page objects and a tree of 12', '/Type /Page\n/Type/Page /Type /Page << /Type /Pages /Kids [] /Count 12 >>', 12],
    ['the count before the tree type', '<< /Count 7 /Kids [1 0 R] /Type /Pages >> /Type /Page', 7],
    ['more page objects than the tree says', '/Type /Page /Type /Page /Type /Page /Type /Pages /Count 2', 3],
    ['a count too far from the tree', `/Type /Pages ${' '.repeat(301)}/Count 50`, undefined],
    ['neither', '%PDF-1.4 nothing here /Type /Catalog', undefined],
    ['a /Pages tree alone is not a page', '/Type /Pages /Type /PageLabel', undefined],
  ])('%s', (_name, text, expected) => {
    expect(countPdfPages(latin1(text))).toBe(expected);
  });
});

describe('importPdfs', () => {
  it('stores PDFs one by one and reports the others by name without stopping', async () => {
    const hh = host(project({ documents: [{ id: 'doc_old', name: 'viejo.pdf' }] }));
    const order: string[] = [];
    h.write.mockImplementation(async (_root: string, _project: string, id: string) => {
      order.push(`start ${id}`);
      await settle();
      order.push(`end ${id}`);
    });
    const result = await importPdfs(
      hh,
      [
        { name: 'a.pdf', read: async () => pdfBytes(MAX_PDF_BYTES) },
        { name: 'chico.pdf', read: async () => latin1('%PD') },
        { name: 'grande.pdf', read: async () => pdfBytes(MAX_PDF_BYTES + 1) },
        { name: 'roto.pdf', read: async () => Promise.reject('No se pudo leer el archivo') },
        { name: 'b.pdf', read: async () => pdfBytes(10).buffer as ArrayBuffer },
      ],
      () => 42,
    );
    expect(result).toEqual({
      added: 2,
      errors: ['chico.pdf: no es un PDF', 'grande.pdf: supera los 30 MB que admiten los proveedores de IA', 'roto.pdf: No se pudo leer el archivo'],
    });
    const docs = hh.project()!.documents!;
    expect(docs.map((d) => d.name)).toEqual(['viejo.pdf', 'a.pdf', 'b.pdf']);
    expect(docs[1]).toMatchObject({ sizeBytes: MAX_PDF_BYTES, pages: 1, addedAt: 42, status: 'pending' });
    expect(docs[1].id).toMatch(/^doc_[0-9a-f]{16}$/);
    expect(h.write.mock.calls[0].slice(0, 3)).toEqual(['/proyectos', 'p_1', docs[1].id]);
    expect(order).toEqual([`start ${docs[1].id}`, `end ${docs[1].id}`, `start ${docs[2].id}`, `end ${docs[2].id}`]);
  });

  it('reports a failed store and adds nothing without an open project or after it closed', async () => {
    h.write.mockRejectedValueOnce(new Error('disco lleno'));
    const hh = host(project());
    expect(await importPdfs(hh, [{ name: 'a.pdf', read: async () => pdfBytes(5) }])).toEqual({ added: 0, errors: ['a.pdf: disco lleno'] });
    expect(hh.project()!.documents).toBeUndefined();
    expect(await importPdfs(host(null), [{ name: 'a.pdf', read: async () => pdfBytes(5) }])).toEqual({ added: 0, errors: [] });

    const closing = host(project());
    h.write.mockImplementationOnce(async () => closing.close());
    expect((await importPdfs(closing, [{ name: 'a.pdf', read: async () => pdfBytes(5) }])).added).toBe(1);
    expect(closing.project()).toBeNull();
  });
});

describe('viewer URLs', () => {
  it('shares one read, retries after a failure, and revokes on release', async () => {
    const [a, b] = [pdfUrl('/r', 'p_1', 'doc_1'), pdfUrl('/r', 'p_1', 'doc_1')];
    expect(await a).toBe(await b);
    expect(h.read).toHaveBeenCalledTimes(1);

    h.read.mockRejectedValueOnce('No se encontró el documento');
    await expect(pdfUrl('/r', 'p_1', 'doc_2')).rejects.toBe('No se encontró el documento');
    await expect(pdfUrl('/r', 'p_1', 'doc_2')).resolves.toMatch(/^blob:/);
    expect(h.read).toHaveBeenCalledTimes(3);

    releasePdfUrl('p_1', 'doc_1');
    await settle();
    expect(revoked).toEqual([await a]);
  });

  it('revokes a URL released while its read was still running', async () => {
    let finish: (b: Blob) => void = () => undefined;
    h.read.mockReturnValueOnce(new Promise<Blob>((r) => (finish = r)));
    const pending = pdfUrl('/r', 'p_1', 'doc_1');
    releasePdfUrl('p_1', 'doc_1');
    expect(pdfUrlCount()).toBe(0);
    finish(new Blob(['x']));
    const url = await pending;
    await settle();
    expect(revoked).toEqual([url]);
  });

  it('does not grow with every PDF viewed: closing a project releases all of its URLs', async () => {
    for (let i = 0; i < 20; i++) await pdfUrl('/r', 'p_1', `doc_${i}`);
    await pdfUrl('/r', 'p_2', 'doc_0');
    expect(pdfUrlCount()).toBe(21);
    releaseProjectPdfUrls('p_1');
    await settle();
    expect(pdfUrlCount()).toBe(1);
    expect(revoked).toHaveLength(20);
    expect(revoked).not.toContain(created[20]);
  });
});

describe('deleteDocument', () => {
  it('removes the record with its extraction even when the file could not be removed, and its URL', async () => {
    const hh = host(project({ documents: [{ id: 'doc_1', name: 'a.pdf', extraction: { items: [] } }, { id: 'doc_2', name: 'b.pdf' }] }));
    const url = await pdfUrl('/proyectos', 'p_1', 'doc_1');
    h.remove.mockRejectedValueOnce('Permiso denegado');
    await deleteDocument(hh, 'doc_1');
    await settle();
    expect(h.remove).toHaveBeenCalledWith('/proyectos', 'p_1', 'doc_1');
    expect(hh.project()!.documents!.map((d) => d.id)).toEqual(['doc_2']);
    expect(revoked).toEqual([url]);
  });
});

describe('bytes and sizes', () => {
  it('encodes more than one chunk as standard base64', async () => {
    const bytes = new Uint8Array(70_000).map((_, i) => (i * 7) % 256);
    expect(await blobToBase64(new Blob([bytes]))).toBe(Buffer.from(bytes).toString('base64'));
  });

  it.each([
    [900, '1 KB'],
    [100, '1 KB'],
    [1_048_575, '1024 KB'],
    [1_572_864, '1,5 MB'],
    [2_097_152, '2 MB'],
  ])('%d bytes show as %s', (bytes, text) => {
    expect(formatDocSize(bytes)).toBe(text);
  });
});
