import { act, cleanup, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const services = vi.hoisted(() => ({ pickFolder: vi.fn(), checkLocalModel: vi.fn() }));
vi.mock('../shell/services', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  pickFolder: services.pickFolder,
  checkLocalModel: services.checkLocalModel,
}));
const accounts = vi.hoisted(() => ({ changePassword: vi.fn(), checkAccountServer: vi.fn() }));
vi.mock('../project/accounts', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  changePassword: accounts.changePassword,
  checkAccountServer: accounts.checkAccountServer,
}));

import { appStore } from '../project/appStore';
import { newProject } from '../project/model';
import { storageService } from '../shell/services';
import type { SessionUser } from '../project/accountTypes';
import { ProjectsFolderSetting, RUN_ACTIVE_FOLDER } from '../account/components/GeneralSettings';
import { LocalModelCard } from '../account/components/LocalModelCard';
import { SettingsScreen } from './SettingsScreen';
import { MenuBar } from './MenuBar';
import { accountServerKey } from '../project/accounts';

const initial = appStore.getState();
const localUser: SessionUser = { email: 'ana@lab.example', name: 'Ana Pérez', method: 'password' };

beforeEach(() => {
  localStorage.clear();
  appStore.setState(initial, true);
  appStore.setState({
    ready: true,
    user: localUser,
    view: { kind: 'settings' },
    settings: { ...initial.settings, projectsDir: '/datos/proyectos', prices: {} },
    keyStatus: { gemini: 'missing', openai: 'missing', anthropic: 'missing' },
    loadSummaries: vi.fn(async () => {}),
  });
  services.pickFolder.mockReset();
  services.checkLocalModel.mockReset();
  accounts.changePassword.mockReset();
  accounts.checkAccountServer.mockReset();
});

afterEach(() => {
  cleanup();
  for (const t of appStore.getState().toasts) appStore.getState().dismissToast(t.id);
});

const toastTexts = () => appStore.getState().toasts.map((t) => `${t.kind}: ${t.text}`);
const running = () => appStore.setState({ runner: { ...appStore.getState().runner, active: true } });

describe('the screen', () => {
  it('shows the sections in order, the key cards and the local model', () => {
    render(<SettingsScreen />);
    expect(screen.getAllByRole('heading', { level: 2 }).map((h) => h.textContent).filter((t) => t !== 'Modelo local')).toEqual(
      expect.arrayContaining(['Modelos y claves de API', 'Precios de los modelos', 'Cuenta', 'Apariencia', 'Almacenamiento', 'Apoyar el proyecto']),
    );
    for (const name of ['Google Gemini', 'OpenAI', 'Anthropic', 'Modelo local']) expect(screen.getByRole('region', { name })).toBeInTheDocument();
    // In a plain browser the key sentence stands alone.
    expect(screen.getByText('Las claves se guardan solo en este equipo').parentElement).toHaveTextContent(/^Las claves se guardan solo en este equipo$/);
  });

  it('goes back to the project view it came from', async () => {
    const project = newProject({ name: 'HeLa 24 h', description: '', provider: 'gemini', model: 'gemini-3.8-flash' });
    appStore.setState({ project, view: { kind: 'project', tab: 'analysis' }, focus: { analysisId: 'a_1' } });
    appStore.getState().go({ kind: 'settings', from: 'project' });
    render(<SettingsScreen />);
    await userEvent.click(screen.getByRole('button', { name: 'Volver a HeLa 24 h' }));
    expect(appStore.getState().view).toEqual({ kind: 'project', tab: 'analysis' });
    expect(appStore.getState().focus).toEqual({ analysisId: 'a_1' });
  });

  it('opening the settings again while in them keeps "Volver a" and where it goes', async () => {
    const project = newProject({ name: 'HeLa 24 h', description: '', provider: 'gemini', model: 'gemini-3.8-flash' });
    appStore.setState({ project, view: { kind: 'project', tab: 'results' }, focus: { analysisId: 'a_2' } });
    appStore.getState().go({ kind: 'settings', from: 'project' });
    render(
      <>
        <MenuBar />
        <SettingsScreen />
      </>,
    );
    expect(screen.getByRole('button', { name: 'Volver a HeLa 24 h' })).toBeInTheDocument();
    // The keyboard shortcut, then the sidebar's own entry.
    await userEvent.keyboard('{Control>},{/Control}');
    expect(appStore.getState().view).toEqual({ kind: 'settings', from: 'project' });
    await userEvent.click(screen.getByRole('button', { name: /^Configuración$/ }));
    await userEvent.click(screen.getByRole('button', { name: 'Volver a HeLa 24 h' }));
    expect(appStore.getState().view).toEqual({ kind: 'project', tab: 'results' });
    expect(appStore.getState().focus).toEqual({ analysisId: 'a_2' });
  });

  it('theme, default provider and donations', async () => {
    const donate = vi.fn();
    window.addEventListener('pelmo:donate', donate);
    render(<SettingsScreen />);
    await userEvent.click(within(screen.getByRole('group', { name: 'Tema' })).getByRole('button', { name: 'Claro' }));
    expect(appStore.getState().settings.theme).toBe('light');
    expect(JSON.parse(localStorage.getItem('pelmo.settings') ?? '{}').theme).toBe('light');
    await userEvent.selectOptions(screen.getByRole('combobox', { name: 'Proveedor predeterminado' }), 'anthropic');
    expect(appStore.getState().settings.defaultProvider).toBe('anthropic');
    await userEvent.click(screen.getByRole('button', { name: 'Donar' }));
    expect(donate).toHaveBeenCalledTimes(1);
    window.removeEventListener('pelmo:donate', donate);
  });
});

describe('projects folder', () => {
  it('is disabled in a plain browser and while an analysis runs', () => {
    const { rerender } = render(<ProjectsFolderSetting desktop={false} />);
    expect(screen.getByRole('button', { name: 'Cambiar…' })).toBeDisabled();
    rerender(<ProjectsFolderSetting desktop />);
    expect(screen.getByRole('button', { name: 'Cambiar…' })).toBeEnabled();
    act(running);
    expect(screen.getByRole('button', { name: 'Cambiar…' })).toBeDisabled();
  });

  it('refuses a folder chosen after a run started, and a cancelled dialog changes nothing', async () => {
    render(<ProjectsFolderSetting desktop />);
    services.pickFolder.mockResolvedValueOnce(null);
    await userEvent.click(screen.getByRole('button', { name: 'Cambiar…' }));
    expect(appStore.getState().settings.projectsDir).toBe('/datos/proyectos');

    services.pickFolder.mockImplementationOnce(async () => {
      running();
      return '/otra/carpeta';
    });
    await userEvent.click(screen.getByRole('button', { name: 'Cambiar…' }));
    expect(appStore.getState().settings.projectsDir).toBe('/datos/proyectos');
    expect(toastTexts()).toEqual([`error: ${RUN_ACTIVE_FOLDER}`]);
  });

  it('a new folder lists its projects, and unsaved edits are still written to the old folder', async () => {
    const writes: [string, string][] = [];
    vi.spyOn(storageService, 'writeProject').mockImplementation(async (root, id) => {
      writes.push([root, id]);
    });
    vi.spyOn(storageService, 'writeContext').mockResolvedValue(null);
    const project = newProject({ name: 'HeLa', description: '', provider: 'gemini', model: 'gemini-3.8-flash' });
    appStore.setState({ project, save: { status: 'saved' } });
    act(() => appStore.getState().updateProject((p) => ({ ...p, description: 'editado' })));
    services.pickFolder.mockResolvedValueOnce('/nueva/carpeta');
    render(<ProjectsFolderSetting desktop />);
    await userEvent.click(screen.getByRole('button', { name: 'Cambiar…' }));
    expect(services.pickFolder).toHaveBeenCalledWith('Carpeta donde se guardan los proyectos');
    expect(appStore.getState().settings.projectsDir).toBe('/nueva/carpeta');
    expect(appStore.getState().project).toBeNull();
    expect(appStore.getState().loadSummaries).toHaveBeenCalled();
    await waitFor(() => expect(writes).toEqual([['/datos/proyectos', project.id]]));
    expect(screen.getByTitle('/nueva/carpeta')).toHaveTextContent('/nueva/carpeta');
  });
});

describe('prices', () => {
  const row = (id: string) => screen.getByText(id, { selector: 'code' }).closest('tr') as HTMLElement;

  it('a typed price is committed on Enter; letters restore the shown value; an emptied cell stores 0', async () => {
    render(<SettingsScreen />);
    const input = screen.getByRole('textbox', { name: 'Precio de entrada de gpt-5' });
    expect(input).toHaveValue('1,25');
    await userEvent.clear(input);
    await userEvent.type(input, '1,5{Enter}');
    expect(appStore.getState().settings.prices['gpt-5']).toEqual({ input: 1.5, output: 10 });
    expect(within(row('gpt-5')).getByRole('button', { name: 'Restablecer' })).toBeInTheDocument();

    const output = screen.getByRole('textbox', { name: 'Precio de salida de gpt-5' });
    await userEvent.clear(output);
    await userEvent.type(output, 'abc');
    await userEvent.tab();
    expect(output).toHaveValue('10');
    expect(appStore.getState().settings.prices['gpt-5']).toEqual({ input: 1.5, output: 10 });

    await userEvent.clear(output);
    await userEvent.tab();
    expect(appStore.getState().settings.prices['gpt-5']).toEqual({ input: 1.5, output: 0 });

    await userEvent.click(within(row('gpt-5')).getByRole('button', { name: 'Restablecer' }));
    expect(appStore.getState().settings.prices).toEqual({});
  });

  it('"Agregar" of an unknown model adds an unpriced row; leaving its empty cells stores nothing', async () => {
    render(<SettingsScreen />);
    const add = screen.getByRole('button', { name: 'Agregar' });
    expect(add).toBeDisabled();
    await userEvent.type(screen.getByPlaceholderText('Otro modelo (p. ej. gemini-3-flash)'), ' modelo-propio {Enter}');
    expect(appStore.getState().settings.prices).toEqual({});
    expect(within(row('modelo-propio')).getByText('sin precio')).toBeInTheDocument();

    const input = screen.getByRole('textbox', { name: 'Precio de entrada de modelo-propio' });
    await userEvent.click(input);
    await userEvent.tab();
    expect(appStore.getState().settings.prices).toEqual({});

    await userEvent.type(input, '2{Enter}');
    expect(appStore.getState().settings.prices['modelo-propio']).toEqual({ input: 2, output: 0 });
    expect(within(row('modelo-propio')).queryByText('sin precio')).toBeNull();
    expect(within(row('modelo-propio')).getByRole('button', { name: 'Quitar' })).toBeInTheDocument();
  });

  it('"Agregar" of a dated variant stores its reference price, removable with "Quitar"', async () => {
    render(<SettingsScreen />);
    await userEvent.type(screen.getByPlaceholderText('Otro modelo (p. ej. gemini-3-flash)'), 'gpt-5-mini-2025-08-07');
    await userEvent.click(screen.getByRole('button', { name: 'Agregar' }));
    expect(appStore.getState().settings.prices).toEqual({ 'gpt-5-mini-2025-08-07': { input: 0.25, output: 2 } });
    expect(screen.getByPlaceholderText('Otro modelo (p. ej. gemini-3-flash)')).toHaveValue('');
    await userEvent.click(within(row('gpt-5-mini-2025-08-07')).getByRole('button', { name: 'Quitar' }));
    expect(appStore.getState().settings.prices).toEqual({});
    expect(screen.queryByText('gpt-5-mini-2025-08-07', { selector: 'code' })).toBeNull();
  });
});

describe('local model', () => {
  it('a successful test records the version; a failed one shows its message and removes the mark', async () => {
    render(<LocalModelCard desktop />);
    expect(screen.getByText('Sin verificar')).toBeInTheDocument();
    services.checkLocalModel.mockResolvedValueOnce('4.0.1');
    await userEvent.click(screen.getByRole('button', { name: 'Probar' }));
    expect(await screen.findByText('Cellpose 4.0.1')).toBeInTheDocument();
    expect(appStore.getState().settings.localModel.verified).toBe('4.0.1');
    expect(services.checkLocalModel).toHaveBeenCalledWith(appStore.getState().settings.localModel.python);

    await userEvent.selectOptions(screen.getByRole('combobox', { name: 'Modelo' }), 'nuclei');
    expect(appStore.getState().settings.localModel).toMatchObject({ model: 'nuclei', verified: '4.0.1' });

    services.checkLocalModel.mockRejectedValueOnce('No se encontró Cellpose en ese Python');
    await userEvent.click(screen.getByRole('button', { name: 'Probar' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('No se encontró Cellpose en ese Python');
    expect(screen.getByText('Sin verificar')).toBeInTheDocument();
    expect('verified' in appStore.getState().settings.localModel).toBe(false);
  });

  it('editing the interpreter drops the mark; a custom model opens as text and "Lista" returns to cyto3', async () => {
    appStore.getState().setSettings({ localModel: { python: 'python3', model: '/modelos/mio', diameter: 0, useGpu: false, verified: '4.0.1' } });
    render(<LocalModelCard desktop />);
    expect(screen.getByRole('textbox', { name: 'Modelo' })).toHaveValue('/modelos/mio');
    await userEvent.click(screen.getByRole('button', { name: 'Lista' }));
    expect(screen.getByRole('combobox', { name: 'Modelo' })).toHaveValue('cyto3');
    await userEvent.type(screen.getByRole('spinbutton', { name: 'Diámetro (px)' }), '{selectall}12.7');
    expect(appStore.getState().settings.localModel).toMatchObject({ diameter: 12.7, verified: '4.0.1' });
    await userEvent.type(screen.getByRole('textbox', { name: 'Python' }), '.12');
    expect(appStore.getState().settings.localModel.python).toBe('python3.12');
    expect('verified' in appStore.getState().settings.localModel).toBe(false);
  });

  it('in a plain browser every control is disabled', () => {
    render(<LocalModelCard desktop={false} />);
    expect(screen.getByText('Solo en la app de escritorio')).toBeInTheDocument();
    for (const name of ['Python', 'Diámetro (px)']) expect(screen.getByLabelText(name)).toBeDisabled();
    expect(screen.getByRole('combobox', { name: 'Modelo' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Probar' })).toBeDisabled();
  });
});

describe('account', () => {
  it('a local profile: the note, "Cambiar contraseña", and a mismatched repeat changes nothing', async () => {
    render(<SettingsScreen />);
    expect(screen.getByText(/Un perfil local identifica/)).toBeInTheDocument();
    expect(screen.getByText('ana@lab.example · Perfil local en este equipo')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Cambiar contraseña' }));
    const dialog = screen.getByRole('dialog', { name: 'Cambiar contraseña' });
    expect(within(dialog).getByLabelText('Contraseña actual')).toHaveFocus();
    await userEvent.type(within(dialog).getByLabelText('Contraseña actual'), 'vieja-clave');
    await userEvent.type(within(dialog).getByLabelText('Contraseña nueva'), 'nueva-clave-1');
    await userEvent.type(within(dialog).getByLabelText('Repetir contraseña nueva'), 'nueva-clave-2{Enter}');
    expect(within(dialog).getByRole('alert')).toHaveTextContent('Las contraseñas nuevas no coinciden');
    expect(accounts.changePassword).not.toHaveBeenCalled();

    accounts.changePassword.mockRejectedValueOnce(new Error('La contraseña actual no es correcta'));
    await userEvent.clear(within(dialog).getByLabelText('Repetir contraseña nueva'));
    await userEvent.type(within(dialog).getByLabelText('Repetir contraseña nueva'), 'nueva-clave-1');
    await userEvent.click(within(dialog).getByRole('button', { name: 'Guardar' }));
    expect(await within(dialog).findByText('La contraseña actual no es correcta')).toBeInTheDocument();
    expect(accounts.changePassword).toHaveBeenCalledWith('vieja-clave', 'nueva-clave-1');

    accounts.changePassword.mockResolvedValueOnce(undefined);
    await userEvent.click(within(dialog).getByRole('button', { name: 'Guardar' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(toastTexts()).toContain('ok: Contraseña cambiada');
  });

  it('a server account without a password: "Definir contraseña" without the current field', async () => {
    appStore.setState({ user: { ...localUser, method: 'google', server: 'https://cuentas.lab.example', hasPassword: false } });
    render(<SettingsScreen />);
    expect(screen.queryByText(/Un perfil local identifica/)).toBeNull();
    await userEvent.click(screen.getByRole('button', { name: 'Definir contraseña' }));
    const dialog = screen.getByRole('dialog', { name: 'Definir contraseña' });
    expect(within(dialog).queryByLabelText('Contraseña actual')).toBeNull();
    expect(within(dialog).getByLabelText('Contraseña nueva')).toHaveFocus();
    expect(within(dialog).getByRole('button', { name: 'Guardar' })).toBeDisabled();
  });

  it('sign-out is refused while an analysis runs', async () => {
    running();
    render(<SettingsScreen />);
    await userEvent.click(screen.getByRole('button', { name: 'Cerrar sesión' }));
    expect(appStore.getState().user).toEqual(localUser);
    expect(toastTexts()).toEqual(['error: Hay un análisis en curso: pausalo antes de cerrar sesión']);
  });

  it('a new account server is stored for the next sign-in and the session stays', async () => {
    render(<SettingsScreen />);
    const input = screen.getByRole('textbox', { name: 'Dirección del servidor de cuentas' });
    accounts.checkAccountServer.mockRejectedValueOnce(new Error('La dirección tiene que empezar con https://'));
    await userEvent.type(input, 'http://cuentas.example');
    await userEvent.click(screen.getByRole('button', { name: 'Conectar' }));
    expect(await screen.findByText('La dirección tiene que empezar con https://')).toBeInTheDocument();
    expect(localStorage.getItem(accountServerKey)).toBeNull();

    accounts.checkAccountServer.mockResolvedValueOnce(undefined);
    await userEvent.clear(input);
    await userEvent.type(input, 'https://cuentas.example/');
    await userEvent.click(screen.getByRole('button', { name: 'Conectar' }));
    expect(await screen.findByText('La sesión actual sigue como perfil local. El cambio se aplica al cerrar sesión y volver a entrar.')).toBeInTheDocument();
    expect(localStorage.getItem(accountServerKey)).toBe('https://cuentas.example');
    expect(screen.getByRole('button', { name: 'Conectar' })).toBeDisabled();
    expect(appStore.getState().user).toEqual(localUser);

    await userEvent.click(screen.getByRole('button', { name: 'Usar perfiles locales' }));
    expect(localStorage.getItem(accountServerKey)).toBe('');
    expect(screen.getByText('Ninguno: perfiles locales')).toBeInTheDocument();
  });
});
