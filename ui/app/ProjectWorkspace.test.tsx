import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { appStore, type KeyStatus, type ProjectTab } from '../project/appStore';
import { newProject } from '../project/model';
import type { Project } from '../project/types';
import { KeyBanner } from './KeyBanner';
import { PROJECT_TABS, ProjectWorkspace, tabShortcutIndex } from './ProjectWorkspace';
import { SaveIndicator } from './SaveIndicator';

const initial = appStore.getState();
const user = { email: 'ana@lab.example', name: 'Ana Pérez', method: 'password' as const };

function project(patch: Partial<Project> = {}): Project {
  return { ...newProject({ name: 'HeLa 24 h', description: '', provider: 'gemini', model: 'gemini-3.8-flash' }), ...patch };
}

function keys(gemini: KeyStatus, openai: KeyStatus = 'missing', anthropic: KeyStatus = 'missing') {
  return { gemini, openai, anthropic };
}

beforeEach(() => {
  process.env.TZ = 'America/Argentina/Buenos_Aires';
  appStore.setState(initial, true);
  appStore.setState({
    ready: true,
    user,
    project: project(),
    view: { kind: 'project', tab: 'training' },
    keyStatus: keys('valid'),
    online: true,
    saveNow: vi.fn(async () => {}),
    testKey: vi.fn(async () => true),
  });
});

afterEach(() => {
  cleanup();
  for (const t of appStore.getState().toasts) appStore.getState().dismissToast(t.id);
});

const toastTexts = () => appStore.getState().toasts.map((t) => `${t.kind}: ${t.text}`);

describe('tab shortcuts', () => {
  it.each([
    [{ key: '1', code: 'Digit1', ctrlKey: true }, 0],
    [{ key: '6', code: 'Digit6', metaKey: true }, 5],
    [{ key: '7', code: 'Digit7', ctrlKey: true }, -1],
    [{ key: '3', code: 'Digit3' }, -1],
    [{ key: '3', code: 'Digit3', ctrlKey: true, altKey: true }, -1],
    [{ key: '#', code: 'Digit3', ctrlKey: true }, 2],
  ])('%o → %i', (e, expected) => {
    expect(tabShortcutIndex({ altKey: false, metaKey: false, ctrlKey: false, ...e })).toBe(expected);
  });

  it('mod+3 switches tabs except from a text field; mod+S always saves', () => {
    render(
      <>
        <input aria-label="nota" />
        <ProjectWorkspace tab="training" />
      </>,
    );
    const field = screen.getByRole('textbox', { name: 'nota' });
    fireEvent.keyDown(field, { key: '3', code: 'Digit3', ctrlKey: true });
    expect(appStore.getState().view).toEqual({ kind: 'project', tab: 'training' });
    const event = new KeyboardEvent('keydown', { key: '3', code: 'Digit3', metaKey: true, bubbles: true, cancelable: true });
    act(() => {
      document.body.dispatchEvent(event);
    });
    expect(event.defaultPrevented).toBe(true);
    expect(appStore.getState().view).toEqual({ kind: 'project', tab: PROJECT_TABS[2] });
    fireEvent.keyDown(field, { key: 's', ctrlKey: true });
    fireEvent.keyDown(document.body, { key: 'S', metaKey: true });
    expect(appStore.getState().saveNow).toHaveBeenCalledTimes(2);
  });

  it('shows the tab and the header parts', () => {
    render(<ProjectWorkspace tab="results" />);
    expect(screen.getByText('Todavía no hay resultados', { selector: '.empty-state-title' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Cuenta' })).toBeInTheDocument();
    expect(screen.getByTitle('Google Gemini · gemini-3.8-flash · tocá para cambiar')).toHaveTextContent('Gemini 3.8 Flash');
  });

  it('the account menu leads to settings, projects and sign-out', async () => {
    const logout = vi.fn();
    appStore.setState({ logout });
    const u = userEvent.setup();
    render(<ProjectWorkspace tab="training" />);
    await u.click(screen.getByRole('button', { name: 'Cuenta' }));
    const menu = screen.getByRole('menu');
    expect(menu).toHaveTextContent('Ana Pérez');
    expect(menu).toHaveTextContent('ana@lab.example');
    await u.click(within(menu).getByRole('menuitem', { name: /Configuración/ }));
    expect(appStore.getState().view).toEqual({ kind: 'settings', from: 'project' });
    await u.click(screen.getByRole('button', { name: 'Cuenta' }));
    await u.click(screen.getByRole('menuitem', { name: /Cerrar sesión/ }));
    expect(logout).toHaveBeenCalledTimes(1);
  });
});

describe('SaveIndicator', () => {
  it.each([
    [{ status: 'saved', at: Date.UTC(2025, 0, 1, 21, 5) }, 'Guardado 18:05'],
    [{ status: 'saved' }, 'Guardado'],
    [{ status: 'saving', at: 1 }, 'Guardando…'],
    [{ status: 'dirty' }, 'Sin guardar'],
    [{ status: 'error', error: 'Disco lleno' }, 'Error al guardar'],
  ] as const)('%o → %s', (save, text) => {
    appStore.setState({ save });
    render(<SaveIndicator />);
    const el = screen.getByText(text);
    expect(el).toHaveTextContent(new RegExp(`^${text}$`));
    if (save.status === 'error') expect(el).toHaveAttribute('title', 'Disco lleno');
  });
});

describe('KeyBanner', () => {
  it.each([
    ['training', 'cloud', false],
    ['results', 'cloud', false],
    ['context', 'cloud', false],
    ['prompt', 'cloud', true],
    ['analysis', 'hybrid', true],
    ['documents', 'cloud', true],
    ['prompt', 'local', false],
    ['analysis', 'local', false],
    ['documents', 'local', true],
  ] as const)('on %s in %s mode shown: %s', (tab, mode, shown) => {
    appStore.setState({ project: project({ detectionMode: mode }), keyStatus: keys('missing') });
    render(<KeyBanner tab={tab as ProjectTab} />);
    expect(screen.queryByRole('alert') !== null).toBe(shown);
  });

  it('offline: retry tests the key again', async () => {
    appStore.setState({ online: false });
    render(<KeyBanner tab="prompt" />);
    expect(screen.getByRole('alert')).toHaveTextContent(/^Sin conexión\. Podés seguir anotando/);
    await userEvent.click(screen.getByRole('button', { name: 'Reintentar' }));
    expect(appStore.getState().testKey).toHaveBeenCalledWith('gemini');
  });

  it('missing key: offers the first provider with a valid key', async () => {
    appStore.setState({ keyStatus: keys('missing', 'invalid', 'valid') });
    render(<KeyBanner tab="analysis" />);
    expect(screen.getByRole('alert')).toHaveTextContent(
      'Falta la clave de API de Google Gemini. Cargala en Configuración, o pasá este proyecto a Claude, que ya tiene clave. Desde el selector de arriba a la derecha podés cambiar de proveedor cuando quieras.',
    );
    await userEvent.click(screen.getByRole('button', { name: 'Usar Claude' }));
    expect(appStore.getState().project).toMatchObject({ provider: 'anthropic', model: 'claude-sonnet-5-5' });
    expect(toastTexts()).toEqual(['ok: Este proyecto ahora usa Claude']);
  });

  it('missing key without an alternative leads to settings', async () => {
    render(<KeyBanner tab="analysis" />);
    act(() => appStore.setState({ keyStatus: keys('missing') }));
    expect(screen.getByRole('alert')).toHaveTextContent('Cargala en Configuración. Desde el selector');
    expect(screen.queryByRole('button', { name: /^Usar/ })).toBeNull();
    await userEvent.click(screen.getByRole('button', { name: 'Configurar' }));
    expect(appStore.getState().view).toEqual({ kind: 'settings', from: 'project' });
  });

  it.each([
    [{ gemini: 'API key not valid. Please pass a valid API key.' }, 'API key not valid. Please pass a valid API key.'],
    [{}, 'El proveedor rechazó la clave.'],
  ])('invalid key with error %o', (keyError, text) => {
    appStore.setState({ keyStatus: keys('invalid'), keyError });
    render(<KeyBanner tab="prompt" />);
    expect(screen.getByRole('alert')).toHaveTextContent(`La clave de API de Google Gemini no es válida. ${text}`);
    expect(screen.getByRole('button', { name: 'Revisar clave' })).toBeInTheDocument();
  });
});

describe('ProviderSelector', () => {
  async function openMenu() {
    const u = userEvent.setup();
    render(<ProjectWorkspace tab="training" />);
    await u.click(screen.getByTitle(/tocá para cambiar$/));
    return u;
  }

  it.each([
    [true, 'missing', 'Sin clave de API', 'var(--warn)'],
    [true, 'invalid', 'Clave de API inválida', 'var(--danger)'],
    [false, 'valid', 'Sin conexión', 'var(--danger)'],
    [false, 'missing', 'Sin conexión', 'var(--danger)'],
    [true, 'valid', null, 'var(--ok)'],
    [true, 'checking', null, 'var(--faint)'],
  ] as const)('online %s, key %s → word %s', (online, status, word, dot) => {
    appStore.setState({ online, keyStatus: keys(status) });
    render(<ProjectWorkspace tab="training" />);
    const trigger = screen.getByTitle(/tocá para cambiar$/);
    expect(trigger).toHaveTextContent(word ? `Gemini 3.8 Flash· ${word}` : /^Gemini 3\.8 Flash$/);
    expect((trigger.querySelector('.dot') as HTMLElement).style.background).toBe(dot);
  });

  it('lists the providers with their models and key hints', async () => {
    appStore.setState({ keyStatus: keys('valid', 'missing', 'invalid'), settings: { ...initial.settings, models: { ...initial.settings.models, openai: 'gpt-5-mini' } } });
    await openMenu();
    const menu = screen.getByRole('menu');
    expect(menu).toHaveTextContent('IA de este proyecto');
    expect(menu).toHaveTextContent('Se usa para probar el prompt, analizar y leer documentos.');
    expect(within(menu).getAllByRole('menuitem').map((i) => i.textContent)).toEqual([
      'Gemini · Gemini 3.8 Flash',
      'ChatGPT · GPT 5 Minisin clave',
      'Claude · Claude Sonnet 5.5clave inválida',
      'Claves y modelos…',
    ]);
  });

  it('moving to a provider without a key goes to settings with the notice', async () => {
    const u = await openMenu();
    await u.click(screen.getByRole('menuitem', { name: /ChatGPT/ }));
    expect(appStore.getState().project).toMatchObject({ provider: 'openai', model: 'gpt-5' });
    expect(appStore.getState().view).toEqual({ kind: 'settings', from: 'project' });
    expect(toastTexts()).toEqual(['info: Proyecto pasado a ChatGPT. Cargá la clave de API de OpenAI para usarlo.']);
  });

  it('moving to a provider with a key stays and confirms; the current provider does nothing', async () => {
    appStore.setState({ keyStatus: keys('valid', 'valid') });
    const u = await openMenu();
    await u.click(screen.getByRole('menuitem', { name: /Gemini ·/ }));
    expect(toastTexts()).toEqual([]);
    await u.click(screen.getByTitle(/tocá para cambiar$/));
    await u.click(screen.getByRole('menuitem', { name: /ChatGPT/ }));
    expect(appStore.getState().project).toMatchObject({ provider: 'openai', model: 'gpt-5' });
    expect(appStore.getState().view).toEqual({ kind: 'project', tab: 'training' });
    expect(toastTexts()).toEqual(['ok: Este proyecto ahora usa ChatGPT (GPT 5)']);
  });

  it('is disabled while an analysis runs', async () => {
    appStore.setState({ runner: { ...initial.runner, active: true, analysisId: 'a_1' } });
    await openMenu();
    expect(screen.getByRole('menu')).toHaveTextContent('Hay un análisis en curso: pausalo para cambiar de proveedor.');
    for (const name of [/Gemini ·/, /ChatGPT/, /Claude ·/]) expect(screen.getByRole('menuitem', { name })).toBeDisabled();
    expect(screen.getByRole('menuitem', { name: /Claves y modelos/ })).toBeEnabled();
  });
});
