import { describe, expect, it } from 'vitest';
import { checkSubmit, modeFields, modeTexts, serverHost } from './signInForm';

const validEmail = (t: string) => /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(t.trim());

describe('modeTexts', () => {
  it('words local profiles and accounts apart', () => {
    expect(modeTexts('signup', false)).toMatchObject({ title: 'Crear perfil local', submit: 'Crear perfil' });
    expect(modeTexts('signup', true)).toMatchObject({ title: 'Crear cuenta', submit: 'Crear cuenta' });
    expect(modeTexts('login', false)).toMatchObject({ link: 'Crear perfil', linkLead: '¿No tenés cuenta? ' });
    expect(modeTexts('login', true).link).toBe('Crear cuenta');
    expect(modeTexts('forgot', true).submit).toBe('Enviar enlace');
    expect(modeTexts('forgot', false).submit).toBe('Guardar contraseña');
    expect(modeTexts('google', true).submit).toBeUndefined();
  });
});

describe('modeFields', () => {
  it.each([
    ['login', true, { name: false, password: true, password2: false, forgotLink: true }],
    ['signup', false, { name: true, password: true, password2: true, forgotLink: false }],
    ['forgot', true, { name: false, password: false, password2: false }],
    ['forgot', false, { password: true, password2: true, passwordLabel: 'Contraseña nueva' }],
  ] as const)('%s (server %s)', (mode, hasServer, expected) => {
    expect(modeFields(mode, hasServer)).toMatchObject(expected);
  });

  it('has no placeholder on the login password', () => {
    expect(modeFields('login', false).passwordPlaceholder).toBeUndefined();
    expect(modeFields('signup', false).passwordPlaceholder).toBe('Mínimo 8 caracteres');
  });
});

describe('checkSubmit', () => {
  it('checks the e-mail in every mode', () => {
    for (const mode of ['login', 'signup', 'forgot'] as const) {
      expect(checkSubmit(mode, false, { email: 'ana.lab.com', password: 'x', password2: 'x' }, validEmail)).toBe(
        'Ingresá un email válido',
      );
    }
  });

  it('compares the passwords only where there is a second field', () => {
    const values = { email: 'ana@lab.com', password: 'abcdefgh', password2: 'abcdefgX' };
    expect(checkSubmit('signup', true, values, validEmail)).toBe('Las contraseñas no coinciden');
    expect(checkSubmit('forgot', false, values, validEmail)).toBe('Las contraseñas no coinciden');
    expect(checkSubmit('forgot', true, values, validEmail)).toBeNull();
    expect(checkSubmit('login', false, values, validEmail)).toBeNull();
  });
});

describe('serverHost', () => {
  it.each([
    ['https://cuentas.lab.example/api', 'cuentas.lab.example'],
    ['http://127.0.0.1:8787', '127.0.0.1:8787'],
    ['no es una dirección', 'no es una dirección'],
  ])('%s → %s', (server, host) => {
    expect(serverHost(server)).toBe(host);
  });
});
