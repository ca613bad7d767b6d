import { describe, expect, it } from 'vitest';
import { LocalModelError } from './errors';
import { describeProviderError } from './describeError';
import { ProviderError, ProviderTimeoutError, TruncatedReplyError, type ProviderErrorCode } from './errors';

describe('describeProviderError', () => {
  const m = 'mensaje del proveedor';
  it.each<[ProviderErrorCode, string, string, boolean]>([
    ['NO_KEY', 'Falta la API key', 'Cargá la clave de OpenAI en Configuración para usar la IA.', true],
    ['INVALID_KEY', 'La API key no es válida', `OpenAI rechazó la clave. Revisala en Configuración. (${m})`, true],
    ['OFFLINE', 'Sin conexión', 'No se pudo contactar al proveedor. Revisá tu conexión a internet y volvé a intentar.', false],
    [
      'RATE_LIMIT',
      'Límite de uso alcanzado',
      'OpenAI está limitando las peticiones o se agotó la cuota. La app ya reintentó varias veces. Esperá unos minutos o revisá tu plan.',
      false,
    ],
    ['PROVIDER_DOWN', 'El proveedor no responde', 'OpenAI tuvo un error interno. Probá de nuevo en un rato.', false],
    ['MODEL_NOT_FOUND', 'El modelo no existe', `OpenAI ya no ofrece ese modelo. Elegí otro en Configuración con «Probar conexión». (${m})`, true],
    ['BAD_RESPONSE', 'Respuesta inesperada', 'El modelo no devolvió detecciones en el formato esperado. Probá de nuevo o con otro modelo.', false],
    ['PROVIDER_ERROR', 'No se pudo completar la prueba', m, false],
    ['TIMEOUT', 'No se pudo completar la prueba', m, false],
  ])('%s', (code, title, body, settings) => {
    expect(describeProviderError(new ProviderError(code, m), 'OpenAI')).toEqual({ title, body, settings });
  });

  it('names "el proveedor" when no provider name is given', () => {
    expect(describeProviderError(new ProviderError('NO_KEY', 'x')).body).toBe('Cargá la clave de el proveedor en Configuración para usar la IA.');
    expect(describeProviderError(new ProviderError('PROVIDER_DOWN', 'x')).body).toBe('el proveedor tuvo un error interno. Probá de nuevo en un rato.');
  });

  it('words the fixed kinds of the provider client by their codes', () => {
    expect(describeProviderError(new TruncatedReplyError(), 'Anthropic').title).toBe('Respuesta inesperada');
    expect(describeProviderError(new ProviderTimeoutError(), 'Anthropic')).toEqual({
      title: 'No se pudo completar la prueba',
      body: 'El proveedor tardó demasiado en responder y se cortó la espera (timeout).',
      settings: false,
    });
  });

  it('keeps the local segmentation failure message and offers the settings', () => {
    expect(describeProviderError(new LocalModelError('No se encontró Python en /usr/bin/python3'), 'Google Gemini')).toEqual({
      title: 'Modelo local no disponible',
      body: 'No se encontró Python en /usr/bin/python3',
      settings: true,
    });
  });

  it('treats anything that is not a provider error as PROVIDER_ERROR, even a coded-looking text', () => {
    const plain = describeProviderError(new Error('El proveedor bloqueó la imagen (SAFETY)'), 'Google Gemini');
    expect(plain).toEqual({ title: 'No se pudo completar la prueba', body: 'El proveedor bloqueó la imagen (SAFETY)', settings: false });
    // A text is not parsed for a code here: only real provider errors carry one.
    expect(describeProviderError('NO_KEY: falta').title).toBe('No se pudo completar la prueba');
    expect(describeProviderError('NO_KEY: falta').body).toBe('NO_KEY: falta');
    expect(describeProviderError(42).body).toBe('42');
  });
});
