import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const client = vi.hoisted(() => ({ listProviderModels: vi.fn() }));
vi.mock('../../providers/client', async (importOriginal) => ({ ...(await importOriginal<object>()), listProviderModels: client.listProviderModels }));

import { appStore } from '../../project/appStore';
import { browserKeyFor, keyService } from '../../shell/services';
import { PROVIDERS } from '../../providers/catalog';
import { ProviderError } from '../../providers/errors';
import { ProviderKeyCard, modelOptions } from './KeyCard';

const gemini = PROVIDERS[0];
const initial = appStore.getState();

beforeEach(async () => {
  appStore.setState(initial, true);
  appStore.setState({ keyStatus: { gemini: 'missing', openai: 'missing', anthropic: 'missing' } });
  await keyService.remove('gemini');
  client.listProviderModels.mockReset();
});

afterEach(() => {
  cleanup();
  for (const t of appStore.getState().toasts) appStore.getState().dismissToast(t.id);
});

const toastTexts = () => appStore.getState().toasts.map((t) => `${t.kind}: ${t.text}`);

async function renderCard() {
  const user = userEvent.setup();
  render(<ProviderKeyCard info={gemini} />);
  await screen.findByPlaceholderText('AIza…');
  return user;
}

describe('modelOptions', () => {
  it.each([
    ['gemini-x', undefined, ['gemini-x', 'gemini-3.8-flash', 'gemini-3.5-flash-lite', 'gemini-2.5-flash-lite']],
    ['gemini-3.8-flash', undefined, ['gemini-3.8-flash', 'gemini-3.5-flash-lite', 'gemini-2.5-flash-lite']],
    ['a', ['b', 'a', '', 'b'], ['a', 'b']],
    ['', [], []],
  ] as const)('chosen %s with listed %o', (chosen, listed, expected) => {
    expect(modelOptions(chosen, listed, gemini.models)).toEqual(expected);
  });
});

describe('ProviderKeyCard', () => {
  it('saves a trimmed key, tests it and shows it locked', async () => {
    client.listProviderModels.mockResolvedValue(['gemini-3.8-flash', 'gemini-3.5-flash-lite']);
    const user = await renderCard();
    expect(screen.getByRole('button', { name: 'Guardar' })).toBeDisabled();
    expect(screen.getByRole('button', { name: /Probar conexión/ })).toBeDisabled();
    expect(screen.getByText('Sin cargar')).toBeInTheDocument();
    await user.type(screen.getByPlaceholderText('AIza…'), '  AIza-secret  {Enter}');
    await screen.findByText('en este navegador (modo desarrollo)');
    expect(browserKeyFor('gemini')).toBe('AIza-secret');
    expect(client.listProviderModels).toHaveBeenCalledWith('gemini', undefined);
    expect(screen.getByText('Válida')).toBeInTheDocument();
    expect(screen.getByText('2 modelos disponibles con esta clave')).toBeInTheDocument();
    expect(toastTexts()).toEqual(['ok: Clave de Google Gemini guardada y verificada']);
    expect(screen.queryByPlaceholderText('AIza…')).toBeNull();
  });

  it('a saved key whose test fails is still stored, with an error toast', async () => {
    client.listProviderModels.mockRejectedValue(new ProviderError('INVALID_KEY', 'API key not valid'));
    const user = await renderCard();
    await user.type(screen.getByPlaceholderText('AIza…'), 'AIza-bad');
    await user.click(screen.getByRole('button', { name: 'Guardar' }));
    await screen.findByText('API key not valid');
    expect(screen.getByText('Inválida')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Reemplazar' })).toBeInTheDocument();
    expect(toastTexts()).toEqual(['error: Clave guardada, pero la prueba falló']);
  });

  it('a tested but unsaved key is valid yet never shown as stored', async () => {
    client.listProviderModels.mockResolvedValue(['gemini-3.8-flash']);
    const user = await renderCard();
    await user.type(screen.getByPlaceholderText('AIza…'), ' AIza-try ');
    await user.click(screen.getByRole('button', { name: /Probar conexión/ }));
    await screen.findByText('Válida');
    expect(client.listProviderModels).toHaveBeenCalledWith('gemini', 'AIza-try');
    expect(screen.getByText('1 modelo disponible con esta clave')).toBeInTheDocument();
    // Still editable: nothing is in the key store.
    await waitFor(() => expect(screen.getByPlaceholderText('AIza…')).toHaveValue(' AIza-try '));
    expect(screen.queryByText('en este navegador (modo desarrollo)')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Quitar' })).toBeNull();
    await act(() => appStore.getState().refreshKeyStatus('gemini'));
    expect(appStore.getState().keyStatus.gemini).toBe('missing');
  });

  it('an offline test shows the status and the message', async () => {
    client.listProviderModels.mockRejectedValue(new ProviderError('OFFLINE', 'Sin conexión a internet'));
    const user = await renderCard();
    await user.type(screen.getByPlaceholderText('AIza…'), 'AIza-x');
    await user.click(screen.getByRole('button', { name: /Probar conexión/ }));
    expect(await screen.findByRole('alert')).toHaveTextContent('Sin conexión a internet');
    expect(screen.getByText('Sin conexión', { selector: '.key-status' })).toBeInTheDocument();
  });

  it('a failed save keeps the typed key and shows the failure', async () => {
    vi.spyOn(keyService, 'set').mockRejectedValue('No se pudo guardar en el llavero: locked');
    const user = await renderCard();
    await user.type(screen.getByPlaceholderText('AIza…'), 'AIza-x{Enter}');
    await waitFor(() => expect(toastTexts()).toEqual(['error: No se pudo guardar en el llavero: locked']));
    expect(screen.getByPlaceholderText('AIza…')).toHaveValue('AIza-x');
    expect(client.listProviderModels).not.toHaveBeenCalled();
  });

  it('removes a stored key, and reports a failed removal', async () => {
    await keyService.set('gemini', 'AIza-stored');
    appStore.setState({ keyStatus: { ...appStore.getState().keyStatus, gemini: 'invalid' }, keyError: { gemini: 'API key not valid' } });
    const user = userEvent.setup();
    render(<ProviderKeyCard info={gemini} />);
    const remove = await screen.findByRole('button', { name: 'Quitar' });

    const failing = vi.spyOn(keyService, 'remove').mockRejectedValueOnce('No se pudo borrar del llavero');
    await user.click(remove);
    await waitFor(() => expect(toastTexts()).toEqual(['error: No se pudo borrar del llavero']));
    expect(screen.getByRole('button', { name: 'Quitar' })).toBeInTheDocument();
    expect(appStore.getState().keyStatus.gemini).toBe('invalid');

    failing.mockRestore();
    await user.click(screen.getByRole('button', { name: 'Quitar' }));
    await screen.findByPlaceholderText('AIza…');
    expect(appStore.getState().keyStatus.gemini).toBe('missing');
    expect(appStore.getState().keyError.gemini).toBeUndefined();
    expect(browserKeyFor('gemini')).toBeUndefined();
    expect(screen.queryByRole('button', { name: 'Cancelar' })).toBeNull();
  });

  it('replace opens the input; cancel closes it and keeps the text', async () => {
    await keyService.set('gemini', 'AIza-stored');
    appStore.setState({ keyStatus: { ...appStore.getState().keyStatus, gemini: 'unknown' } });
    const user = userEvent.setup();
    render(<ProviderKeyCard info={gemini} />);
    await user.click(await screen.findByRole('button', { name: 'Reemplazar' }));
    const input = screen.getByPlaceholderText('AIza…');
    expect(input).toHaveAttribute('type', 'password');
    expect(input).toHaveAttribute('autocomplete', 'off');
    await user.type(input, 'AIza-new');
    await user.click(screen.getByRole('button', { name: 'Mostrar clave' }));
    expect(input).toHaveAttribute('type', 'text');
    await user.click(screen.getByRole('button', { name: 'Cancelar' }));
    expect(screen.getByText('Guardada · sin verificar')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Reemplazar' }));
    expect(screen.getByPlaceholderText('AIza…')).toHaveValue('AIza-new');
  });

  it.each([
    ['valid', ['gemini-3.8-flash'], 'ok: Clave de Google Gemini guardada y verificada'],
    ['failing', null, 'error: Clave guardada, pero la prueba falló'],
  ] as const)('a replacing key that tests %s is shown locked once saved', async (_what, models, toast) => {
    if (models) client.listProviderModels.mockResolvedValue([...models]);
    else client.listProviderModels.mockRejectedValue(new ProviderError('INVALID_KEY', 'API key not valid'));
    await keyService.set('gemini', 'AIza-old');
    appStore.setState({ keyStatus: { ...appStore.getState().keyStatus, gemini: 'valid' } });
    const user = userEvent.setup();
    render(<ProviderKeyCard info={gemini} />);
    await user.click(await screen.findByRole('button', { name: 'Reemplazar' }));
    await user.type(screen.getByPlaceholderText('AIza…'), 'AIza-new');
    await user.click(screen.getByRole('button', { name: 'Guardar' }));
    await waitFor(() => expect(toastTexts()).toEqual([toast]));
    expect(browserKeyFor('gemini')).toBe('AIza-new');
    expect(screen.queryByPlaceholderText('AIza…')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Cancelar' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Reemplazar' })).toBeInTheDocument();
    expect(screen.getByText('en este navegador (modo desarrollo)')).toBeInTheDocument();
    // Replacing again starts from an empty field.
    await user.click(screen.getByRole('button', { name: 'Reemplazar' }));
    expect(screen.getByPlaceholderText('AIza…')).toHaveValue('');
  });

  it('the model menu lists the chosen model first and stores a new choice', async () => {
    appStore.setState({ availableModels: { gemini: ['gemini-9-flash', 'gemini-3.8-flash'] } });
    const user = await renderCard();
    const select = screen.getByRole('combobox', { name: 'Modelo' });
    expect(select).toHaveAttribute('id', 'model-gemini');
    expect(Array.from((select as HTMLSelectElement).options).map((o) => o.value)).toEqual(['gemini-3.8-flash', 'gemini-9-flash']);
    await user.selectOptions(select, 'gemini-9-flash');
    expect(appStore.getState().settings.models.gemini).toBe('gemini-9-flash');
    expect(JSON.parse(localStorage.getItem('pelmo.settings')!).models.gemini).toBe('gemini-9-flash');
  });
});
