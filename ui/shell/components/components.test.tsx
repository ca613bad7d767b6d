import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ConfirmDialog } from './ConfirmDialog';
import { DropdownMenu, placeMenu } from './DropdownMenu';
import { Icon } from './Icon';
import { iconPaths } from './icons';
import { MiddleCut } from './MiddleCut';
import { Modal } from './Modal';
import { ToastStack } from './ToastStack';
import { Toggle } from './Toggle';

afterEach(cleanup);

describe('icons', () => {
  it('has the 58 names with the fixed drawings', () => {
    expect(Object.keys(iconPaths)).toHaveLength(58);
    expect(iconPaths.rect).toBe('M4 5h16v14H4z');
    expect(iconPaths.close).toBe('M6 6l12 12M18 6L6 18');
    for (const [name, d] of Object.entries(iconPaths)) {
      if (name !== 'google') expect(d, name).not.toBe('');
    }
  });

  it('draws a hidden stroke icon, and the Google mark in colour', () => {
    const { container } = render(
      <>
        <Icon name="plus" size={20} />
        <Icon name="google" />
      </>,
    );
    const [plus, google] = container.querySelectorAll('svg');
    expect(plus).toHaveAttribute('aria-hidden', 'true');
    expect(plus).toHaveAttribute('width', '20');
    expect(plus.querySelector('path')).toHaveAttribute('d', 'M12 5v14M5 12h14');
    expect(google.getAttribute('viewBox')).toBe('0 0 48 48');
    expect(google.querySelectorAll('path')).toHaveLength(4);
  });
});

describe('MiddleCut', () => {
  it('lays the name out as the start that gives way and the end that stays, whole as text and tooltip', () => {
    const name = '2026-03-14_HeLa-cisplatino-5uM-campo-07.tif';
    const { container } = render(
      <>
        <MiddleCut text={name} className="card-name" />
        <MiddleCut text="a1.tif" title={false} />
      </>,
    );
    const [cut, short] = Array.from(container.querySelectorAll('.middle-cut'));
    expect(cut).toHaveClass('card-name');
    expect(cut).toHaveTextContent(name);
    expect(cut).toHaveAttribute('title', name);
    // The parts drawn are for the eye alone: the one text is the whole name.
    expect(cut.querySelector('.middle-cut-shown')).toHaveAttribute('aria-hidden', 'true');
    expect(cut.querySelector('.middle-cut-head')).toHaveAttribute('data-text', '2026-03-14_HeLa-cisplatino-5uM-');
    expect(cut.querySelector('.middle-cut-tail')).toHaveAttribute('data-text', 'campo-07.tif');
    expect(cut.textContent).toBe(name);
    // A name that is all end has no start to cut, and an ancestor may give the tooltip.
    expect(short.querySelector('.middle-cut-head')).toBeNull();
    expect(short).not.toHaveAttribute('title');
  });
});

describe('Modal', () => {
  it('is a labelled modal dialog that takes the focus and gives it back', async () => {
    function Host() {
      const [open, setOpen] = useState(false);
      return (
        <>
          <button onClick={() => setOpen(true)}>Abrir</button>
          {open && (
            <Modal title="Título" onClose={() => setOpen(false)}>
              <p>Cuerpo</p>
            </Modal>
          )}
        </>
      );
    }
    const user = userEvent.setup();
    render(<Host />);
    const opener = screen.getByText('Abrir');
    await user.click(opener);
    const dialog = screen.getByRole('dialog', { name: 'Título' });
    expect(dialog).toHaveAttribute('aria-modal', 'true');
    expect(dialog).toHaveFocus();
    await user.click(screen.getByRole('button', { name: 'Cerrar' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(opener).toHaveFocus();
  });

  it('closes the topmost dialog on Escape and keeps Escape from the page', () => {
    const closeOuter = vi.fn();
    const closeInner = vi.fn();
    const pageKeys = vi.fn();
    document.addEventListener('keydown', pageKeys);
    render(
      <Modal title="Afuera" onClose={closeOuter}>
        x
      </Modal>,
    );
    render(
      <Modal title="Adentro" onClose={closeInner}>
        y
      </Modal>,
    );
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(closeInner).toHaveBeenCalledTimes(1);
    expect(closeOuter).not.toHaveBeenCalled();
    expect(pageKeys).not.toHaveBeenCalled();
    fireEvent.keyDown(document.body, { key: 'a' });
    expect(pageKeys).toHaveBeenCalledTimes(1);
    document.removeEventListener('keydown', pageKeys);
  });

  it('closes on a press on the backdrop only', () => {
    const onClose = vi.fn();
    render(
      <Modal title="T" onClose={onClose} footer={<button>Listo</button>}>
        z
      </Modal>,
    );
    fireEvent.mouseDown(screen.getByRole('dialog'));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(document.querySelector('.modal-backdrop')!);
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(screen.getByText('Listo').closest('.modal-foot')).not.toBeNull();
  });
});

describe('ConfirmDialog', () => {
  it.each([
    [{ danger: true }, 'Cancelar'],
    [{ danger: false }, 'Borrar'],
  ])('with %o the focus starts on %s', (props, focused) => {
    render(<ConfirmDialog title="¿Seguro?" body="No se puede deshacer." confirmLabel="Borrar" onConfirm={() => {}} onClose={() => {}} {...props} />);
    expect(screen.getByRole('button', { name: focused })).toHaveFocus();
  });

  it('asks for the text, ignoring surrounding blanks, and confirms with Enter', async () => {
    const user = userEvent.setup();
    const calls: string[] = [];
    render(
      <ConfirmDialog
        title="Eliminar"
        body="Se borra todo."
        confirmLabel="Eliminar"
        danger
        requireText="  Mi proyecto "
        onConfirm={() => calls.push('confirm')}
        onClose={() => calls.push('close')}
      />,
    );
    const input = screen.getByLabelText(/Para confirmar, escribí/);
    expect(input).toHaveFocus();
    const button = screen.getByRole('button', { name: 'Eliminar' });
    expect(button).toBeDisabled();
    await user.type(input, 'Mi proyect{Enter}');
    expect(calls).toEqual([]);
    await user.type(input, 'o   ');
    expect(button).toBeEnabled();
    await user.type(input, '{Enter}');
    expect(calls).toEqual(['confirm', 'close']);
  });
});

describe('DropdownMenu', () => {
  const win = { width: 1000, height: 700 };
  it.each([
    ['below, left-aligned', { left: 100, right: 180, top: 100, bottom: 130 }, 'left', { w: 220, h: 150 }, { left: 100, top: 134 }],
    ['right-aligned', { left: 100, right: 400, top: 100, bottom: 130 }, 'right', { w: 220, h: 150 }, { left: 180, top: 134 }],
    ['shifted in from the right edge', { left: 900, right: 980, top: 100, bottom: 130 }, 'left', { w: 220, h: 150 }, { left: 772, top: 134 }],
    ['never past the left edge', { left: 2, right: 40, top: 100, bottom: 130 }, 'right', { w: 220, h: 150 }, { left: 8, top: 134 }],
    ['above near the bottom', { left: 100, right: 180, top: 600, bottom: 630 }, 'left', { w: 220, h: 150 }, { left: 100, top: 446 }],
    ['below when there is no room above', { left: 100, right: 180, top: 100, bottom: 130 }, 'left', { w: 220, h: 680 }, { left: 100, top: 134 }],
  ] as const)('%s', (_name, rect, align, size, expected) => {
    expect(placeMenu(rect, size, align, win)).toEqual(expected);
  });

  it('closes before the chosen action runs, and on an outside press', async () => {
    const user = userEvent.setup();
    const seen: boolean[] = [];
    render(
      <DropdownMenu
        header="Opciones"
        trigger={(toggle, open) => (
          <button onClick={toggle} aria-expanded={open}>
            Menú
          </button>
        )}
        items={[
          { label: 'Primero', icon: 'copy', shortcut: 'Ctrl C', onSelect: () => seen.push(screen.queryByRole('menu') !== null) },
          'sep',
          { label: 'Apagado', disabled: true, onSelect: () => seen.push(true) },
        ]}
      />,
    );
    await user.click(screen.getByText('Menú'));
    expect(screen.getByRole('menu')).toHaveTextContent('Opciones');
    expect(screen.getByRole('menuitem', { name: 'Apagado' })).toBeDisabled();
    await user.click(screen.getByRole('menuitem', { name: /Primero/ }));
    expect(seen).toEqual([false]);
    expect(screen.queryByRole('menu')).toBeNull();

    await user.click(screen.getByText('Menú'));
    await user.click(document.body);
    expect(screen.queryByRole('menu')).toBeNull();
    await user.click(screen.getByText('Menú'));
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('menu')).toBeNull();
  });
});

describe('Toggle and ToastStack', () => {
  it('Toggle reports the inverted value', async () => {
    const onChange = vi.fn();
    render(<Toggle checked={false} onChange={onChange} label="Usar GPU" />);
    const sw = screen.getByRole('switch', { name: 'Usar GPU' });
    expect(sw).toHaveAttribute('aria-checked', 'false');
    await userEvent.click(sw);
    expect(onChange).toHaveBeenCalledWith(true);
  });

  it('ToastStack shows each toast with its action and close button', async () => {
    const dismiss = vi.fn();
    const undo = vi.fn();
    render(
      <ToastStack
        toasts={[
          { id: 't_1', kind: 'error', text: 'Falló' },
          { id: 't_2', kind: 'ok', text: 'Listo', action: { label: 'Deshacer', run: undo } },
        ]}
        onDismiss={dismiss}
      />,
    );
    expect(screen.getAllByRole('status').map((s) => s.textContent)).toEqual(['Falló', 'ListoDeshacer']);
    await act(async () => {
      await userEvent.click(screen.getByRole('button', { name: 'Deshacer' }));
    });
    expect(undo).toHaveBeenCalledTimes(1);
    expect(dismiss).toHaveBeenCalledWith('t_2');
    await userEvent.click(screen.getAllByRole('button', { name: 'Cerrar' })[0]);
    expect(dismiss).toHaveBeenLastCalledWith('t_1');
  });
});
