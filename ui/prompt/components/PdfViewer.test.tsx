import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { BibliographyDocument } from '../../project/types';

let resolveUrl: (url: string) => void = () => {};
vi.mock('../bibliography', async (original) => ({
  ...(await original<typeof import('../bibliography')>()),
  pdfUrl: () => new Promise<string>((resolve) => (resolveUrl = resolve)),
  releasePdfUrl: () => {},
}));
vi.mock('../useLiterature', () => ({ literatureHost: { root: () => '/raiz' } }));

const { PdfViewer } = await import('./PdfViewer');
const { BreakableName, nameParts } = await import('./BreakableName');

const doc = { id: 'd_1', name: 'Gomez_2018_azul_tripan.pdf', addedAt: 0, status: 'pending', sizeBytes: 2048, pages: 3 } as unknown as BibliographyDocument;

afterEach(cleanup);

describe('PdfViewer', () => {
  it('says the PDF is opening until its frame has loaded, again for a page asked later', async () => {
    const { rerender } = render(<PdfViewer projectId="p_1" doc={doc} />);
    expect(screen.getByLabelText('Cargando el PDF')).toBeInTheDocument();
    await act(async () => resolveUrl('blob:pdf'));
    const frame = screen.getByTitle(`Documento ${doc.name}`);
    expect(screen.getByRole('status')).toHaveTextContent('Abriendo el PDF…');
    expect(frame).toHaveClass('is-opening');
    fireEvent.load(frame);
    expect(screen.queryByRole('status')).toBeNull();
    expect(frame).not.toHaveClass('is-opening');

    rerender(<PdfViewer projectId="p_1" doc={doc} page={{ n: 2, nonce: 1 }} />);
    expect(screen.getByRole('status')).toHaveTextContent('Abriendo el PDF en la página 2…');
    fireEvent.load(screen.getByTitle(`Documento ${doc.name}`));
    expect(screen.queryByRole('status')).toBeNull();
  });
});

describe('file names wrap at their separators', () => {
  it.each([
    ['Gomez_2018_azul_tripan.pdf', ['Gomez_', '2018_', 'azul_', 'tripan.pdf']],
    ['pocillo.C04.r1.tif', ['pocillo.', 'C04.', 'r1.tif']],
    ['protocolo-azul tripán.pdf', ['protocolo-azul tripán.pdf']],
    ['Protocolo de tinción con azul tripán', ['Protocolo de tinción con azul tripán']],
    ['__init__.pdf', ['__', 'init__.pdf']],
  ])('%s', (name, parts) => {
    expect(nameParts(name)).toEqual(parts);
    const { container } = render(<BreakableName name={name} />);
    expect(container.textContent).toBe(name);
    expect(container.querySelectorAll('wbr')).toHaveLength(parts.length - 1);
  });
});
