import { beforeEach, describe, expect, it, vi } from 'vitest';

const bridge = vi.hoisted(() => ({ invoke: vi.fn(), open: vi.fn(), save: vi.fn() }));
vi.mock('./bridge', () => ({
  shellPresent: () => true,
  invoke: bridge.invoke,
  listen: vi.fn(),
  dialog: { open: bridge.open, save: bridge.save },
}));

import {
  AccountTransportError,
  GOOGLE_NOT_CONFIGURED_TEXT,
  accountService,
  encodeHeaderValue,
  importImageFile,
  isDesktop,
  SAVE_FOLDERS_KEY,
  pickFiles,
  pickFolder,
  pickProjectArchivePath,
  pickSavePath,
  saveFileAs,
  savePathFor,
  segmentLocally,
  startGoogleSignIn,
  storageService,
} from './services';

beforeEach(() => {
  bridge.invoke.mockReset();
  bridge.open.mockReset();
  bridge.save.mockReset();
});

describe('desktop branch', () => {
  it('is chosen inside the shell', () => {
    expect(isDesktop).toBe(true);
  });

  it('percent-encodes every header value of byte-form commands', async () => {
    bridge.invoke.mockResolvedValue(null);
    const bytes = new Uint8Array([1, 2, 3]);
    await storageService.writeImage('/home/ana/Mis proyectos', 'p_1', 'img+1/ñ&%', bytes);
    expect(bridge.invoke).toHaveBeenCalledWith('write_image', bytes, {
      headers: { 'x-root': '%2Fhome%2Fana%2FMis%20proyectos', 'x-project': 'p_1', 'x-image': 'img%2B1%2F%C3%B1%26%25' },
    });
    expect(decodeURIComponent(encodeHeaderValue('a b/c+ñ'))).toBe('a b/c+ñ');
    await importImageFile('/r', 'p_1', 'img_2', { path: '/home/ana/fotos/pozo A1.tif', name: 'pozo A1.tif' });
    expect(bridge.invoke).toHaveBeenLastCalledWith('import_image', new Uint8Array(0), {
      headers: { 'x-root': '%2Fr', 'x-project': 'p_1', 'x-image': 'img_2', 'x-name': 'pozo%20A1.tif', 'x-path': '%2Fhome%2Fana%2Ffotos%2Fpozo%20A1.tif' },
    });
    await importImageFile('/r', 'p_1', 'img_3', { name: 'suelta.png', bytes });
    expect(bridge.invoke).toHaveBeenLastCalledWith('import_image', bytes, {
      headers: { 'x-root': '%2Fr', 'x-project': 'p_1', 'x-image': 'img_3', 'x-name': 'suelta.png' },
    });
    await segmentLocally(bytes, { python: 'python3', model: 'cyto3', diameter: 17.5, useGpu: true });
    expect(bridge.invoke).toHaveBeenLastCalledWith('cellpose_segment', bytes, {
      headers: { 'x-python': 'python3', 'x-model': 'cyto3', 'x-diameter': '17.5', 'x-gpu': '1' },
    });
  });

  it('asks for stored pictures and their thumbnails as PNG blobs', async () => {
    const png = new Blob([new Uint8Array([137, 80])], { type: 'image/png' });
    bridge.invoke.mockResolvedValue(png);
    await expect(storageService.readImage('/r', 'p', 'i')).resolves.toBe(png);
    expect(bridge.invoke).toHaveBeenLastCalledWith('read_image', { root: '/r', project: 'p', image: 'i' }, { blobType: 'image/png' });
    await expect(storageService.readThumbnail('/r', 'p', 'i')).resolves.toBe(png);
    expect(bridge.invoke).toHaveBeenLastCalledWith('read_thumbnail', { root: '/r', project: 'p', image: 'i' }, { blobType: 'image/png' });
  });

  it('saveFileAs writes nothing when cancelled and names the filter after the extension', async () => {
    bridge.save.mockResolvedValue(null);
    await expect(saveFileAs('informe.csv', new Uint8Array([1]), 'csv', 'text/csv', 'Exportar informe')).resolves.toBe(false);
    expect(bridge.save).toHaveBeenCalledWith({ title: 'Exportar informe', defaultPath: 'informe.csv', filters: [{ name: 'CSV', extensions: ['csv'] }] });
    expect(bridge.invoke).not.toHaveBeenCalled();
    bridge.save.mockResolvedValue('/tmp/informe final.csv');
    bridge.invoke.mockResolvedValue(null);
    await expect(saveFileAs('informe.csv', new Uint8Array([1]), 'csv', 'text/csv', 'Exportar informe')).resolves.toBe(true);
    expect(bridge.invoke).toHaveBeenCalledWith('write_file', new Uint8Array([1]), { headers: { 'x-path': '%2Ftmp%2Finforme%20final.csv' } });
  });

  it('save dialogs open in the folder last used for that kind of file, with their own title', async () => {
    localStorage.removeItem(SAVE_FOLDERS_KEY);
    bridge.invoke.mockResolvedValue(null);
    bridge.save.mockImplementation(async (options: { defaultPath: string }) =>
      options.defaultPath.startsWith('/') ? options.defaultPath : `/home/ana/Documentos/${options.defaultPath}`,
    );
    // Nothing remembered: the bare name (the shell opens the documents folder).
    await saveFileAs('a.csv', new Uint8Array([1]), 'csv', 'text/csv', 'Exportar informe');
    bridge.save.mockResolvedValueOnce('/home/ana/informes de marzo/b.csv');
    await saveFileAs('b.csv', new Uint8Array([1]), 'csv', 'text/csv', 'Exportar informe');
    await saveFileAs('c.csv', new Uint8Array([1]), 'csv', 'text/csv', 'Exportar informe');
    await pickProjectArchivePath('Cultivo.kelpa', 'kelpa', 'Exportar proyecto');
    bridge.save.mockResolvedValueOnce('/srv/figuras.zip');
    await pickSavePath('P - imágenes.zip', 'zip', 'Exportar imágenes con detecciones');
    await pickSavePath('Q - imágenes.zip', 'zip', 'Exportar imágenes con detecciones');
    bridge.save.mockResolvedValueOnce(null); // a cancelled dialog changes nothing
    await pickSavePath('R - imágenes.zip', 'zip', 'Exportar imágenes con detecciones');
    await pickSavePath('S.ZIP', 'ZIP', 'Exportar imágenes con detecciones');
    expect(bridge.save.mock.calls.map(([options]) => options)).toEqual([
      { title: 'Exportar informe', defaultPath: 'a.csv', filters: [{ name: 'CSV', extensions: ['csv'] }] },
      { title: 'Exportar informe', defaultPath: '/home/ana/Documentos/b.csv', filters: [{ name: 'CSV', extensions: ['csv'] }] },
      { title: 'Exportar informe', defaultPath: '/home/ana/informes de marzo/c.csv', filters: [{ name: 'CSV', extensions: ['csv'] }] },
      { title: 'Exportar proyecto', defaultPath: 'Cultivo.kelpa', filters: [{ name: 'Proyecto Quorvel', extensions: ['kelpa'] }] },
      { title: 'Exportar imágenes con detecciones', defaultPath: 'P - imágenes.zip', filters: [{ name: 'ZIP', extensions: ['zip'] }] },
      { title: 'Exportar imágenes con detecciones', defaultPath: '/srv/Q - imágenes.zip', filters: [{ name: 'ZIP', extensions: ['zip'] }] },
      { title: 'Exportar imágenes con detecciones', defaultPath: '/srv/R - imágenes.zip', filters: [{ name: 'ZIP', extensions: ['zip'] }] },
      { title: 'Exportar imágenes con detecciones', defaultPath: '/srv/S.ZIP', filters: [{ name: 'ZIP', extensions: ['ZIP'] }] },
    ]);
    // A file saved at the root, and unreadable stored folders.
    bridge.save.mockResolvedValueOnce('/raiz.csv');
    await saveFileAs('d.csv', new Uint8Array([1]), 'csv', 'text/csv', 'Exportar informe');
    expect(savePathFor('e.csv', 'csv')).toBe('/e.csv');
    localStorage.setItem(SAVE_FOLDERS_KEY, 'no es JSON');
    expect(savePathFor('e.csv', 'csv')).toBe('e.csv');
    localStorage.setItem(SAVE_FOLDERS_KEY, JSON.stringify({ csv: 'C:\\Users\\ana' }));
    expect(savePathFor('e.csv', 'csv')).toBe('C:\\Users\\ana\\e.csv');
  });

  it.each([
    [null, []],
    ['/a.png', ['/a.png']],
    [['/a.png', '/b.tif'], ['/a.png', '/b.tif']],
  ])('pickFiles answers a list for %j', async (answer, expected) => {
    bridge.open.mockResolvedValue(answer);
    await expect(pickFiles({ title: 'Elegí', extensions: ['png'], multiple: true })).resolves.toEqual(expected);
    expect(bridge.open).toHaveBeenCalledWith({ title: 'Elegí', multiple: true, filters: [{ name: 'Archivos', extensions: ['png'] }] });
  });

  it('pickFolder answers a path or null', async () => {
    bridge.open.mockResolvedValue(['/a']);
    await expect(pickFolder('Carpeta')).resolves.toBeNull();
    bridge.open.mockResolvedValue('/a');
    await expect(pickFolder('Carpeta')).resolves.toBe('/a');
    expect(bridge.open).toHaveBeenCalledWith({ title: 'Carpeta', directory: true });
  });

  it.each([
    ['OFFLINE: No se pudo conectar con el servidor de cuentas (dns)', 'No se pudo conectar con el servidor de cuentas (dns)', true],
    ['TIMEOUT: El servidor de cuentas no respondió (20 s)', 'El servidor de cuentas no respondió (20 s)', true],
    ['Ruta de API inválida', 'Ruta de API inválida', false],
  ])('account transport failure %j', async (text, message, offline) => {
    bridge.invoke.mockRejectedValue(text);
    const error = await accountService.request('https://a.example', 'GET', '/health').catch((e: unknown) => e);
    expect(error).toBeInstanceOf(AccountTransportError);
    expect(error).toMatchObject({ message, offline });
  });

  it('sends account bodies as JSON text and null for none', async () => {
    bridge.invoke.mockResolvedValue({ status: 200, body: '{}' });
    await accountService.request('https://a.example', 'POST', '/v1/auth/login', { email: 'a@b.c' }, 'tok');
    await accountService.request('https://a.example', 'GET', '/health');
    expect(bridge.invoke.mock.calls).toEqual([
      ['account_request', { base: 'https://a.example', method: 'POST', path: '/v1/auth/login', body: '{"email":"a@b.c"}', bearer: 'tok' }],
      ['account_request', { base: 'https://a.example', method: 'GET', path: '/health', body: null, bearer: null }],
    ]);
  });

  it.each([
    ['CANCELLED: el usuario cerró', 'CANCELLED'],
    ['NOT_CONFIGURED: Falta configurar el cliente OAuth de Google', GOOGLE_NOT_CONFIGURED_TEXT],
    ['OFFLINE: sin red', 'sin red'],
  ])('Google sign-in failure %j', async (text, message) => {
    bridge.invoke.mockRejectedValue(text);
    await expect(startGoogleSignIn()).rejects.toThrow(message);
  });
});
