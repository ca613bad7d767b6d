import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

interface FakePin {
  key: string;
  resolve: (url: string) => void;
  released: number;
}
const pins: FakePin[] = [];
function fakePin(projectId: string, imageId: string) {
  const pin = { key: `${projectId}/${imageId}`, released: 0 } as FakePin;
  const url = new Promise<string>((resolve) => (pin.resolve = resolve));
  pins.push(pin);
  return { url, release: () => (pin.released += 1) };
}
vi.mock('../../images/imageCache', () => ({ pinImageUrl: fakePin, pinThumbnailUrl: fakePin }));

const picker = vi.hoisted(() => ({ pick: vi.fn() }));
vi.mock('./pickImageFiles', () => ({ pickImageFiles: picker.pick }));

const { ImageDropZone } = await import('./ImageDropZone');
const { ImageThumbnail } = await import('./ImageThumbnail');
const { ImageStatusBadge } = await import('./ImageStatusBadge');
const { LabelChip } = await import('./LabelChip');
const { StatCard } = await import('./StatCard');
const { ColorDot } = await import('./ColorDot');

beforeEach(() => {
  pins.length = 0;
  picker.pick.mockReset();
});
afterEach(cleanup);

const file = (name: string) => new File([new Uint8Array([1, 2, 3])], name);

/** A drag's data as the web view hands it over: types, items and files. */
function dragData(files: File[], types: string[] = ['Files']) {
  return {
    types,
    files,
    items: files.map((f) => ({ kind: 'file', type: '', getAsFile: () => f, webkitGetAsEntry: () => ({ isDirectory: false, isFile: true, name: f.name }) })),
  };
}

describe('ImageDropZone and useFileDrop', () => {
  it('stays highlighted while the pointer crosses its children, and clears when it leaves', () => {
    const onSources = vi.fn();
    render(
      <ImageDropZone onSources={onSources}>
        <span data-testid="child">icono</span>
      </ImageDropZone>,
    );
    const zone = screen.getByRole('button');
    const child = screen.getByTestId('child');
    const data = dragData([file('a.png')]);
    expect(fireEvent.dragEnter(zone, { dataTransfer: data })).toBe(false); // default prevented
    expect(zone).toHaveClass('dropzone', 'over');
    fireEvent.dragEnter(child, { dataTransfer: data });
    fireEvent.dragLeave(zone, { dataTransfer: data }); // leaving the zone for its child
    expect(zone).toHaveClass('over');
    fireEvent.dragLeave(child, { dataTransfer: data });
    expect(zone).not.toHaveClass('over');
    // More leaves than enters never push the counter below zero.
    fireEvent.dragLeave(zone, { dataTransfer: data });
    fireEvent.dragEnter(zone, { dataTransfer: data });
    expect(zone).toHaveClass('over');
  });

  it('neither highlights nor allows a drop for dragged text', () => {
    render(<ImageDropZone onSources={vi.fn()} />);
    const zone = screen.getByRole('button');
    const text = { types: ['text/plain'], files: [], items: [] };
    expect(fireEvent.dragEnter(zone, { dataTransfer: text })).toBe(true);
    expect(fireEvent.dragOver(zone, { dataTransfer: text })).toBe(true);
    expect(zone).not.toHaveClass('over');
    expect(fireEvent.dragOver(zone, { dataTransfer: dragData([file('a.png')]) })).toBe(false);
  });

  it('passes every dropped file on, so that the import can refuse the ones that are no image by name', async () => {
    const onSources = vi.fn();
    render(<ImageDropZone onSources={onSources} />);
    const zone = screen.getByRole('button');
    fireEvent.dragEnter(zone, { dataTransfer: dragData([file('x.txt')]) });
    fireEvent.drop(zone, { dataTransfer: dragData([file('a.TIF'), file('notas.txt'), file('b.jpeg')]) });
    expect(zone).not.toHaveClass('over');
    await waitFor(() => expect(onSources).toHaveBeenCalledTimes(1));
    const sources = onSources.mock.calls[0][0] as { name: string; read: () => Promise<ArrayBuffer> }[];
    expect(sources.map((s) => s.name)).toEqual(['a.TIF', 'notas.txt', 'b.jpeg']);
    expect(new Uint8Array(await sources[0].read())).toEqual(new Uint8Array([1, 2, 3]));
  });

  it('a click opens the picker and passes a non-empty choice on', async () => {
    const user = userEvent.setup();
    const onSources = vi.fn();
    render(<ImageDropZone onSources={onSources} title="Agregar imágenes al lote" hint="Arrastrá archivos o carpetas acá" />);
    expect(screen.getByText('Agregar imágenes al lote')).toHaveClass('dropzone-title');
    picker.pick.mockResolvedValueOnce([]);
    await user.click(screen.getByRole('button'));
    expect(onSources).not.toHaveBeenCalled();
    const chosen = [{ name: 'a.png', read: async () => new ArrayBuffer(0) }];
    picker.pick.mockResolvedValueOnce(chosen);
    await user.click(screen.getByRole('button'));
    expect(onSources).toHaveBeenCalledWith(chosen);
  });

  it('shows the busy content in place of its own', () => {
    render(<ImageDropZone onSources={vi.fn()} busy={<span>Importando 1 / 3…</span>} />);
    expect(screen.getByText('Importando 1 / 3…')).toBeInTheDocument();
    expect(screen.queryByText('Agregar imágenes')).toBeNull();
    expect(screen.queryByText('o arrastrá archivos acá')).toBeNull();
  });
});

describe('ImageThumbnail', () => {
  it('shows no image until the new URL is ready and releases the old one', async () => {
    const { container, rerender } = render(<ImageThumbnail projectId="p" imageId="a" size={60} />);
    expect(container.querySelector('img')).toBeNull();
    await act(async () => pins[0].resolve('blob:a'));
    const img = container.querySelector('img')!;
    expect(img).toHaveAttribute('src', 'blob:a');
    expect(img).toHaveAttribute('draggable', 'false');
    rerender(<ImageThumbnail projectId="p" imageId="b" size={60} />);
    expect(container.querySelector('img')).toBeNull();
    expect(pins[0].released).toBe(1);
    await act(async () => pins[1].resolve('blob:b'));
    expect(container.querySelector('img')).toHaveAttribute('src', 'blob:b');
    expect((container.firstChild as HTMLElement).style.width).toBe('60px');
  });
});

describe('ImageStatusBadge', () => {
  it.each([
    ['running', 'Analizando', '.spinner', 'var(--accent)'],
    ['error', 'Con error', 'svg', 'var(--danger)'],
    ['done', 'Listo', 'svg', 'var(--ok)'],
    ['pending', 'Pendiente', '.dot', 'var(--muted)'],
  ] as const)('%s', (status, text, mark, color) => {
    const { container } = render(<ImageStatusBadge status={status} title="detalle" />);
    const badge = container.firstChild as HTMLElement;
    expect(badge).toHaveTextContent(text);
    expect(badge.querySelector(mark)).not.toBeNull();
    expect(badge.style.color).toBe(color);
    expect(badge).toHaveAttribute('title', 'detalle');
    cleanup();
    const compact = render(<ImageStatusBadge status={status} compact />).container.firstChild as HTMLElement;
    expect(compact).toHaveTextContent('');
    expect(compact).toHaveAttribute('aria-label', text);
  });
});

describe('LabelChip, StatCard, ColorDot', () => {
  const label = { name: 'Núcleo', color: '#e11d48' };

  it('a chip is a button with its shortcut when it can be pressed, plain text otherwise', async () => {
    const user = userEvent.setup();
    const onClick = vi.fn();
    render(<LabelChip label={label} shortcut="1" active onClick={onClick} size="sm" />);
    const chip = screen.getByRole('button', { name: /Núcleo/ });
    expect(chip).toHaveClass('label-chip', 'sm', 'active');
    expect(chip.style.borderColor).toBe('rgb(225, 29, 72)');
    expect(chip.querySelector('kbd')).toHaveTextContent('1');
    await user.click(chip);
    expect(onClick).toHaveBeenCalledTimes(1);
    cleanup();
    render(<LabelChip label={label} />);
    expect(screen.queryByRole('button')).toBeNull();
    expect(screen.getByText('Núcleo').parentElement).not.toHaveClass('active');
  });

  it('a card shows its label as tooltip only when it is text', () => {
    render(<StatCard label="Células por imagen" value="1.234" detail="media" color="#4ade80" />);
    expect(screen.getByTitle('Células por imagen')).toBeInTheDocument();
    expect(screen.getByText('1.234')).toHaveClass('stat-card-value');
    expect(screen.getByText('media')).toHaveClass('stat-card-detail');
  });

  it('a dot is square by default and round on request', () => {
    const { container } = render(
      <>
        <ColorDot color="#fff" />
        <ColorDot color="#000" size={8} round />
      </>,
    );
    const [square, round] = Array.from(container.querySelectorAll('span'));
    expect(square).not.toHaveClass('round');
    expect(square.style.width).toBe('10px');
    expect(round).toHaveClass('round');
    expect(round.style.height).toBe('8px');
  });
});
