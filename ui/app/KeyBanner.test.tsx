import { act, cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { appStore } from '../project/appStore';
import { newProject } from '../project/model';
import { KeyBanner } from './KeyBanner';

const initial = appStore.getState();

beforeEach(() => {
  appStore.setState(initial, true);
  appStore.setState({
    project: newProject({ name: 'HeLa', description: '', provider: 'gemini', model: 'gemini-3.8-flash' }),
    keyStatus: { gemini: 'offline', openai: 'missing', anthropic: 'missing' },
    keyError: { gemini: 'Sin conexión a internet' },
    online: true,
  });
});

afterEach(() => {
  cleanup();
  for (const t of appStore.getState().toasts) appStore.getState().dismissToast(t.id);
});

/** A key test that waits until the test lets it finish with the given status. */
function pendingTest() {
  let finish: (ok: boolean) => void = () => {};
  const testKey = vi.fn(async () => {
    appStore.setState((s) => ({ keyStatus: { ...s.keyStatus, gemini: 'checking' }, keyError: {} }));
    const ok = await new Promise<boolean>((r) => (finish = r));
    appStore.setState((s) => ({
      keyStatus: { ...s.keyStatus, gemini: ok ? 'valid' : 'offline' },
      keyError: ok ? {} : { gemini: 'Sin conexión a internet' },
    }));
    return ok;
  });
  appStore.setState({ testKey });
  return { testKey, finish: (ok: boolean) => finish(ok) };
}

describe('KeyBanner "Reintentar"', () => {
  it('stays while testing, says so, then shows the failure', async () => {
    const { testKey, finish } = pendingTest();
    render(<KeyBanner tab="analysis" />);
    await userEvent.click(screen.getByRole('button', { name: 'Reintentar' }));
    expect(testKey).toHaveBeenCalledWith('gemini');
    expect(screen.getByRole('button', { name: 'Probando…' })).toBeDisabled();
    await act(async () => finish(false));
    expect(screen.getByRole('button', { name: 'Reintentar' })).toBeEnabled();
    expect(screen.getByRole('alert')).toHaveTextContent('Sin conexión a internet');
  });

  it('a test that passes removes the banner and says the connection is back', async () => {
    const { finish } = pendingTest();
    render(<KeyBanner tab="analysis" />);
    await userEvent.click(screen.getByRole('button', { name: 'Reintentar' }));
    await act(async () => finish(true));
    expect(screen.queryByRole('alert')).toBeNull();
    expect(appStore.getState().toasts.map((t) => t.text)).toEqual(['Conexión con Google Gemini verificada']);
  });
});
