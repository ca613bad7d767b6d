import { describe, expect, it } from 'vitest';
import { SETTINGS_KEY, defaultSettings, loadSettings } from './settings';

const stored = (text: string | null) => ({ getItem: (key: string) => (key === SETTINGS_KEY ? text : null) });

describe('loadSettings', () => {
  const defaults = defaultSettings();

  it.each([
    ['nothing stored', null],
    ['not JSON', '{oops'],
    ['null', 'null'],
    ['a list', '[]'],
    ['a text', '"dark"'],
    ['a number', '42'],
  ])('gives the defaults for %s', (_name, text) => {
    expect(loadSettings(stored(text))).toEqual(defaults);
  });

  it.each([
    ['keeps other providers’ defaults', { models: { openai: 'gpt-4.1' } }, { models: { ...defaults.models, openai: 'gpt-4.1' } }],
    ['retires gemini-2.5-pro', { models: { gemini: 'gemini-2.5-pro' } }, { models: defaults.models }],
    ['retires gemini-2.5-flash', { models: { gemini: 'gemini-2.5-flash' } }, { models: defaults.models }],
    ['keeps gemini-2.5-flash-lite', { models: { gemini: 'gemini-2.5-flash-lite' } }, { models: { ...defaults.models, gemini: 'gemini-2.5-flash-lite' } }],
    ['overlays the local model', { localModel: { diameter: 30 } }, { localModel: { ...defaults.localModel, diameter: 30 } }],
    ['keeps unknown keys', { sidebarCollapsed: true, extra: 1 }, { sidebarCollapsed: true, extra: 1 }],
    ['keeps valid prices', { prices: { m: { input: 1, output: 2 } } }, { prices: { m: { input: 1, output: 2 } } }],
    ['drops broken prices', { prices: { m: { input: 'x' }, n: null } }, { prices: {} }],
    ['prices that are not a map', { prices: [1] }, { prices: {} }],
    ['models that are not a map', { models: 'gpt-5', theme: 'light' }, { models: defaults.models, theme: 'light' }],
    ['a local model that is not a record', { localModel: null }, { localModel: defaults.localModel }],
    ['a bad theme and provider', { theme: 'neon', defaultProvider: 'x', projectsDir: 5 }, {}],
    ['a chosen folder and theme', { projectsDir: '/data/q', theme: 'system' }, { projectsDir: '/data/q', theme: 'system' }],
  ])('%s', (_name, record, expected) => {
    expect(loadSettings(stored(JSON.stringify(record)))).toEqual({ ...defaults, ...expected });
  });

  it('defaults to the catalogue models and python3 off Windows', () => {
    expect(defaults.models).toEqual({ gemini: 'gemini-3.8-flash', openai: 'gpt-5', anthropic: 'claude-sonnet-5-5' });
    expect(defaults.localModel).toEqual({ python: 'python3', model: 'cyto3', diameter: 0, useGpu: false });
    expect(defaults.theme).toBe('dark');
    expect(defaults.projectsDir).toBe('');
  });
});
