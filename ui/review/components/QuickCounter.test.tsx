import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Label } from '../../project/types';
import { QuickCounterDialog } from './QuickCounterDialog';
import { QuickCounterHud } from './QuickCounterHud';
import { QuickCounterTally } from './QuickCounterTally';

const labels: Label[] = ['Viva', 'muerta', 'Apoptótica', 'Mitótica', 'Dudosa'].map((name, i) => ({
  id: `l_${i + 1}`,
  name,
  description: '',
  color: ['#22c55e', '#ef4444', '#eab308', '#3b82f6', '#a855f7'][i],
}));

afterEach(cleanup);

const select = (n: number) => screen.getByRole('combobox', { name: `Etiqueta de la tecla ${n}` }) as HTMLSelectElement;
const startButton = () => screen.getByRole('button', { name: 'Empezar a contar' }) as HTMLButtonElement;

describe('QuickCounterDialog', () => {
  it('with every stored label deleted, preselects the first four labels and focuses the first key', () => {
    render(<QuickCounterDialog labels={labels} initial={{ labelIds: ['l_gone'], size: 17 }} onStart={vi.fn()} onClose={vi.fn()} />);
    expect([1, 2, 3, 4].map((n) => select(n).value)).toEqual(['l_1', 'l_2', 'l_3', 'l_4']);
    expect(document.activeElement).toBe(select(1));
    expect((screen.getByRole('spinbutton', { name: 'Diámetro en píxeles' }) as HTMLInputElement).value).toBe('17');
  });

  it('starts with the chosen labels in key order, empty keys skipped and the size rounded', () => {
    const onStart = vi.fn();
    render(<QuickCounterDialog labels={labels} initial={{ labelIds: ['l_3', 'l_1'], size: 10 }} onStart={onStart} onClose={vi.fn()} />);
    expect([1, 2, 3, 4].map((n) => select(n).value)).toEqual(['l_3', 'l_1', '', '']);
    fireEvent.change(select(1), { target: { value: '' } });
    fireEvent.change(select(4), { target: { value: 'l_5' } });
    fireEvent.change(screen.getByRole('spinbutton', { name: 'Diámetro en píxeles' }), { target: { value: '12.6' } });
    fireEvent.click(startButton());
    expect(onStart).toHaveBeenCalledWith({ labelIds: ['l_1', 'l_5'], size: 13 });
  });

  it('keeps "Empezar a contar" off with a repeated label, no label or a size below 2; Enter then does nothing', () => {
    const onStart = vi.fn();
    render(<QuickCounterDialog labels={labels} initial={{ labelIds: ['l_1', 'l_2'], size: 10 }} onStart={onStart} onClose={vi.fn()} />);
    fireEvent.change(select(2), { target: { value: 'l_1' } });
    expect(screen.getByText('Hay una etiqueta repetida en dos teclas.')).toBeInTheDocument();
    expect(startButton().disabled).toBe(true);
    fireEvent.keyDown(select(2), { key: 'Enter' });
    expect(onStart).not.toHaveBeenCalled();
    fireEvent.change(select(2), { target: { value: '' } });
    expect(startButton().disabled).toBe(false);
    fireEvent.change(screen.getByRole('spinbutton', { name: 'Diámetro en píxeles' }), { target: { value: '1' } });
    expect(startButton().disabled).toBe(true);
    fireEvent.change(screen.getByRole('spinbutton', { name: 'Diámetro en píxeles' }), { target: { value: '2' } });
    fireEvent.keyDown(select(3), { key: 'Enter' });
    expect(onStart).toHaveBeenCalledWith({ labelIds: ['l_1'], size: 2 });
  });

  it('says when the analysis has no labels', () => {
    render(<QuickCounterDialog labels={[]} initial={null} onStart={vi.fn()} onClose={vi.fn()} />);
    expect(screen.getByText('Este análisis no tiene etiquetas.')).toBeInTheDocument();
    expect(startButton().disabled).toBe(true);
    expect(screen.queryByLabelText('Etiqueta nueva')).toBeNull();
  });

  it('adding a name that a label has (any case) puts that label on the first free key and creates nothing', () => {
    const onCreateLabel = vi.fn(() => 'l_new');
    render(<QuickCounterDialog labels={labels} initial={{ labelIds: ['l_1'], size: 10 }} onStart={vi.fn()} onClose={vi.fn()} onCreateLabel={onCreateLabel} />);
    // Only key 1 holds a label: the stored one.
    const field = screen.getByLabelText('Etiqueta nueva') as HTMLInputElement;
    fireEvent.change(field, { target: { value: '  Muerta ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Agregar' }));
    expect(onCreateLabel).not.toHaveBeenCalled();
    expect(select(2).value).toBe('l_2');
    expect(field.value).toBe('');
    fireEvent.change(field, { target: { value: 'Necrótica' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(onCreateLabel).toHaveBeenCalledWith('Necrótica');
    expect(screen.getByText('Se crea como etiqueta del proyecto y ocupa la primera tecla libre.')).toBeInTheDocument();
  });

  it('"Agregar" is off with an empty name or no free key', () => {
    render(<QuickCounterDialog labels={labels} initial={null} onStart={vi.fn()} onClose={vi.fn()} onCreateLabel={vi.fn()} />);
    const add = screen.getByRole('button', { name: 'Agregar' }) as HTMLButtonElement;
    fireEvent.change(screen.getByLabelText('Etiqueta nueva'), { target: { value: 'Otra' } });
    // The first four labels fill every key.
    expect(add.disabled).toBe(true);
    fireEvent.change(select(4), { target: { value: '' } });
    expect(add.disabled).toBe(false);
    fireEvent.change(screen.getByLabelText('Etiqueta nueva'), { target: { value: '   ' } });
    expect(add.disabled).toBe(true);
  });
});

describe('QuickCounterHud', () => {
  function mountHud(size = 3, onEdit?: () => void) {
    const props = {
      labels,
      config: { labelIds: ['l_2', 'l_gone', 'l_1', 'l_3'], size },
      counts: { l_1: 4, l_2: 1 },
      activeLabelId: 'l_2',
      onActiveLabel: vi.fn(),
      onSize: vi.fn(),
      onExit: vi.fn(),
      onEdit,
    };
    render(<QuickCounterHud {...props} />);
    return props;
  }
  const key = (k: string, extra: Partial<KeyboardEventInit> = {}) => fireEvent.keyDown(window, { key: k, ...extra });

  it('shows the labels that exist in key order with their counts, and the hint', () => {
    mountHud(12, vi.fn());
    const rows = screen.getAllByRole('button', { name: /^(Viva|muerta|Apoptótica)/ });
    expect(rows.map((r) => r.getAttribute('title'))).toEqual(['Usar «muerta» (1)', 'Usar «Viva» (2)', 'Usar «Apoptótica» (3)']);
    expect(rows[0].getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByText('5')).toBeInTheDocument();
    expect(
      screen.getByText('Clic marca · clic sobre una marca la reetiqueta · 1–3 etiqueta · clic derecho borra · [ ] tamaño (12 px) · H oculta marcas · F pantalla completa'),
    ).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Cambiar…' })).toBeInTheDocument();
  });

  it('takes its keys before any other handler; other keys pass on', () => {
    const host = vi.fn();
    window.addEventListener('keydown', host);
    try {
      const p = mountHud(3);
      key('2');
      expect(p.onActiveLabel).toHaveBeenLastCalledWith('l_1');
      // Three rows: 4 does nothing and never reaches the host.
      key('4');
      expect(p.onActiveLabel).toHaveBeenCalledTimes(1);
      key('[');
      expect(p.onSize).toHaveBeenLastCalledWith(2);
      key(']');
      expect(p.onSize).toHaveBeenLastCalledWith(4);
      key('r');
      key('C');
      key('v');
      key('Escape');
      expect(p.onExit).toHaveBeenCalledTimes(1);
      expect(host).not.toHaveBeenCalled();
      key('h');
      key('f');
      key('1', { ctrlKey: true });
      key('[', { altKey: true });
      expect(host).toHaveBeenCalledTimes(4);
      expect(p.onActiveLabel).toHaveBeenCalledTimes(1);
      expect(screen.queryByRole('button', { name: 'Cambiar…' })).toBeNull();
    } finally {
      window.removeEventListener('keydown', host);
    }
  });

  it('stays quiet while a dialog is open or the user types', () => {
    const p = mountHud(10);
    const dialog = document.createElement('div');
    dialog.setAttribute('role', 'dialog');
    dialog.setAttribute('aria-modal', 'true');
    document.body.append(dialog);
    key('1');
    dialog.remove();
    const input = document.createElement('input');
    document.body.append(input);
    fireEvent.keyDown(input, { key: ']' });
    input.remove();
    expect(p.onActiveLabel).not.toHaveBeenCalled();
    expect(p.onSize).not.toHaveBeenCalled();
  });
});

describe('QuickCounterTally', () => {
  it('sums the rows and keeps the key cap invisible on rows without a key', () => {
    const onPick = vi.fn();
    render(
      <QuickCounterTally
        title="Conteo"
        rows={[
          { id: 'a', name: 'Viva', color: '#0f0', count: 1200, key: '1' },
          { id: 'b', name: 'Muerta', color: '#f00', count: 34 },
        ]}
        activeId="b"
        onPick={onPick}
      />,
    );
    expect(screen.getByText('1.234')).toBeInTheDocument();
    const row = screen.getByRole('button', { name: /Muerta/ });
    expect(row.getAttribute('title')).toBe('Usar «Muerta»');
    expect((row.querySelector('kbd') as HTMLElement).style.visibility).toBe('hidden');
    fireEvent.click(row);
    expect(onPick).toHaveBeenCalledWith('b');
  });
});
