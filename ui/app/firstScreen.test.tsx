import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { StrictMode } from 'react';
import { hydrateRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { appStore } from '../project/appStore';
import { AppRoot } from './AppRoot';
import { renderFirstScreen } from './firstScreen';

afterEach(cleanup);

describe('the first screen index.html carries', () => {
  it('is the sign-in screen, and the page takes it over without a change', async () => {
    appStore.setState({ init: vi.fn(async () => {}) });
    expect(appStore.getState().ready).toBe(true);
    const markup = renderFirstScreen();
    const container = document.createElement('div');
    container.innerHTML = markup;
    document.body.append(container);
    const before = container.innerHTML;
    expect(screen.getByRole('heading', { level: 1, name: 'Iniciar sesión' })).toBeInTheDocument();

    const mismatches: unknown[] = [];
    let root: Root | undefined;
    await act(async () => {
      root = hydrateRoot(
        container,
        <StrictMode>
          <AppRoot />
        </StrictMode>,
        { onRecoverableError: (error) => mismatches.push(error) },
      );
    });
    expect(mismatches).toEqual([]);
    expect(container.innerHTML).toBe(before);
    // The same elements are the page's now: the form answers.
    const email = screen.getByLabelText('Email');
    fireEvent.change(email, { target: { value: 'ana@lab.org' } });
    expect(email).toHaveValue('ana@lab.org');
    fireEvent.click(screen.getByRole('button', { name: 'Crear perfil' }));
    expect(screen.getByRole('heading', { level: 1 })).not.toHaveTextContent('Iniciar sesión');
    act(() => root?.unmount());
    container.remove();
  });
});
