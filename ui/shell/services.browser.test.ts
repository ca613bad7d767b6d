import { Blob as NodeBlob } from 'node:buffer';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { accountService, checkLocalModel, documentService, isDesktop, keyService, storageService } from './services';

const project = (id: string) => ({ id, name: id });

describe('browser branch', () => {
  // jsdom's Blob can't be structured-cloned into fake-indexeddb; a browser's can.
  beforeAll(() => vi.stubGlobal('Blob', NodeBlob));

  it('is chosen without the shell', () => {
    expect(isDesktop).toBe(false);
  });

  it('keeps projects in IndexedDB, whatever the root', async () => {
    await expect(storageService.defaultProjectsDir()).resolves.toBe('navegador://Quorvel');
    await storageService.writeProject('x', 'p_b', project('p_b'));
    await storageService.writeProject('y', 'p_a', project('p_a'));
    await expect(storageService.listProjects('z')).resolves.toEqual([project('p_a'), project('p_b')]);
    await expect(storageService.readProject('', 'p_a')).resolves.toEqual(project('p_a'));
    await expect(storageService.readProject('', 'p_none')).rejects.toBe('No se pudo abrir el proyecto');
    await expect(storageService.writeContext('', 'p_a', '# A')).resolves.toBeNull();
  });

  it('deletes only the project’s own images and documents', async () => {
    const bytes = new Uint8Array([1, 2]);
    await storageService.writeProject('', 'p_1', project('p_1'));
    await storageService.writeProject('', 'p_10', project('p_10'));
    await storageService.writeImage('', 'p_1', 'img_a', bytes);
    await storageService.writeImage('', 'p_10', 'img_b', bytes);
    await documentService.write('', 'p_1', 'doc_a', bytes);
    await documentService.write('', 'p_10', 'doc_b', bytes);
    await storageService.deleteProject('', 'p_1');
    await expect(storageService.readProject('', 'p_1')).rejects.toBe('No se pudo abrir el proyecto');
    await expect(storageService.readImage('', 'p_1', 'img_a')).rejects.toBe('No se encontró la imagen');
    await expect(documentService.read('', 'p_1', 'doc_a')).rejects.toBe('No se encontró el documento');
    await expect(storageService.readImage('', 'p_10', 'img_b')).resolves.toBeDefined();
    await expect(documentService.read('', 'p_10', 'doc_b')).resolves.toBeDefined();
  });

  it('copies an image when present and does nothing otherwise', async () => {
    await storageService.writeImage('', 'p_s', 'img_1', new Uint8Array([5]));
    await storageService.copyImage('', 'p_s', 'img_1', 'p_t', 'img_2');
    await expect(storageService.readImage('', 'p_t', 'img_2')).resolves.toMatchObject({ type: 'image/png', size: 1 });
    await expect(storageService.copyImage('', 'p_s', 'img_none', 'p_t', 'img_3')).resolves.toBeUndefined();
    await expect(storageService.readImage('', 'p_t', 'img_3')).rejects.toBe('No se encontró la imagen');
  });

  it('holds keys and the refresh token in memory only', async () => {
    await keyService.set('gemini', '  AIza-secret  ');
    await accountService.setToken('refresh-secret');
    await expect(keyService.has('gemini')).resolves.toBe(true);
    await expect(keyService.has('openai')).resolves.toBe(false);
    await expect(accountService.getToken()).resolves.toBe('refresh-secret');
    const everything = JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage });
    expect(everything).not.toContain('secret');
    await keyService.remove('gemini');
    await accountService.deleteToken();
    await expect(keyService.has('gemini')).resolves.toBe(false);
    await expect(accountService.getToken()).resolves.toBeNull();
  });

  it('refuses desktop-only services with their texts', async () => {
    await expect(checkLocalModel('python3')).rejects.toBe('El modelo local solo funciona en la app de escritorio');
  });
});
