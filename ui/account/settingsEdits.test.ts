import { describe, expect, it } from 'vitest';
import { REFERENCE_PRICES, priceForModel } from '../project/prices';
import type { LocalModelSettings } from '../project/types';
import {
  accountLine,
  addPriceId,
  applyLocalModelChange,
  needsCurrentPassword,
  parseDiameter,
  parsePriceText,
  passwordButtonLabel,
  pendingServerNote,
  priceRowAction,
  priceRowIds,
  verifiedText,
  withPriceChange,
  withoutOverride,
} from './settingsEdits';

const REF_IDS = Object.keys(REFERENCE_PRICES);
const tested: LocalModelSettings = { python: 'python3', model: 'cyto3', diameter: 0, useGpu: false, verified: '4.0.1' };

describe('local model changes', () => {
  it.each([
    ['a new interpreter drops the mark', { python: '/opt/conda/bin/python' }, undefined],
    ['the same interpreter keeps it', { python: 'python3' }, '4.0.1'],
    ['model, diameter and GPU keep it', { model: 'nuclei', diameter: 30, useGpu: true }, '4.0.1'],
    ['a test result replaces it', { verified: '3.1.0' }, '3.1.0'],
    ['a failed test removes it', { verified: undefined }, undefined],
  ])('%s', (_name, change, expected) => {
    const next = applyLocalModelChange(tested, change);
    expect(next.verified).toBe(expected);
    expect('verified' in next).toBe(expected !== undefined);
    expect(next).toMatchObject(Object.fromEntries(Object.entries(change).filter(([k]) => k !== 'verified')));
  });

  it('an empty version answer is stored as "instalado"', () => {
    expect(verifiedText('  ')).toBe('instalado');
    expect(verifiedText('cellpose 4.0.1\n')).toBe('cellpose 4.0.1');
  });

  it.each([
    ['-5', 0],
    ['abc', 0],
    ['', 0],
    ['12.7', 12.7],
    ['30', 30],
  ])('diameter %s → %s', (text, value) => {
    expect(parseDiameter(text)).toBe(value);
  });
});

describe('price table', () => {
  it('lists reference ids, chosen models, the project model, overrides and added ids once each', () => {
    const rows = priceRowIds(REF_IDS, ['gemini-3.8-flash', 'gpt-5-2025-08-07', ''], 'mi-modelo', { 'gpt-5-2025-08-07': { input: 1, output: 2 }, otro: { input: 0, output: 0 } }, ['nuevo', 'otro']);
    expect(rows.slice(0, REF_IDS.length)).toEqual(REF_IDS);
    expect(rows.slice(REF_IDS.length)).toEqual(['gpt-5-2025-08-07', 'mi-modelo', 'otro', 'nuevo']);
  });

  it.each([
    ['1,25', 1.25],
    ['0.5', 0.5],
    ['', 0],
    ['  ', 0],
    ['-1', null],
    ['abc', null],
    ['1,2,3', null],
    ['Infinity', null],
  ])('typed %j commits %s', (text, value) => {
    expect(parsePriceText(text)).toBe(value);
  });

  it('a change is laid over the override, else the reference or prefix price, else zeros', () => {
    expect(withPriceChange('gpt-5', {}, priceForModel, { input: 1.25 })['gpt-5']).toEqual({ input: 1.25, output: 10 });
    expect(withPriceChange('gpt-5-mini-2025', {}, priceForModel, { output: 3 })['gpt-5-mini-2025']).toEqual({ input: 0.25, output: 3 });
    expect(withPriceChange('gpt-5', { 'gpt-5': { input: 9, output: 9 } }, priceForModel, { output: 1 })['gpt-5']).toEqual({ input: 9, output: 1 });
    expect(withPriceChange('raro', {}, priceForModel, { input: 2 })).toEqual({ raro: { input: 2, output: 0 } });
    expect(withoutOverride('gpt-5', { 'gpt-5': { input: 9, output: 9 }, x: { input: 1, output: 1 } })).toEqual({ x: { input: 1, output: 1 } });
  });

  it('"Agregar" of a prefix match stores that price; of an unknown model stores nothing and the model stays unpriced', () => {
    const prefixed = addPriceId(' gemini-2.5-flash-lite-001 ', {}, [], priceForModel);
    expect(prefixed).toEqual({ overrides: { 'gemini-2.5-flash-lite-001': { input: 0.1, output: 0.4 } }, added: [] });

    const unknown = addPriceId('modelo-propio', {}, [], priceForModel);
    expect(unknown).toEqual({ overrides: {}, added: ['modelo-propio'] });
    expect(priceForModel('modelo-propio', unknown!.overrides)).toBeUndefined();
    expect(addPriceId('   ', {}, [], priceForModel)).toBeNull();
  });

  it.each([
    ['gpt-5', { 'gpt-5': { input: 1, output: 1 } }, true, 'reset'],
    ['gemini-2.5-flash-lite-001', { 'gemini-2.5-flash-lite-001': { input: 1, output: 1 } }, true, 'remove'],
    ['gpt-5', {}, true, 'reference'],
    ['modelo-propio', {}, false, 'none'],
  ] as const)('row %s → %s', (id, overrides, hasPrice, action) => {
    expect(priceRowAction(id, overrides, REF_IDS, hasPrice)).toBe(action);
  });
});

describe('account texts', () => {
  const local = { email: 'ana@lab.example', name: 'Ana', method: 'password' as const };
  const localGoogle = { email: 'ana@gmail.com', name: 'Ana', method: 'google' as const };
  const server = { ...local, server: 'https://cuentas.lab.example', hasPassword: true };
  const serverNoPassword = { ...server, method: 'google' as const, hasPassword: false };

  it.each([
    ['local profile', local, 'Cambiar contraseña', true, 'ana@lab.example · Perfil local en este equipo'],
    ['local Google session', localGoogle, null, true, 'ana@gmail.com · Perfil local en este equipo · con Google'],
    ['server account', server, 'Cambiar contraseña', true, 'ana@lab.example · Cuenta en cuentas.lab.example'],
    ['server account without password', serverNoPassword, 'Definir contraseña', false, 'ana@lab.example · Cuenta en cuentas.lab.example · con Google'],
  ])('%s', (_name, user, label, current, line) => {
    expect(passwordButtonLabel(user)).toBe(label);
    expect(needsCurrentPassword(user)).toBe(current);
    expect(accountLine(user)).toBe(line);
  });

  it('names where the running session stays when the stored server differs', () => {
    expect(pendingServerNote('https://otro.example', server)).toBe(
      'La sesión actual sigue en cuentas.lab.example. El cambio se aplica al cerrar sesión y volver a entrar.',
    );
    expect(pendingServerNote('https://otro.example', local)).toContain('sigue como perfil local.');
    expect(pendingServerNote('', local)).toBeNull();
    expect(pendingServerNote('https://cuentas.lab.example', server)).toBeNull();
  });
});
