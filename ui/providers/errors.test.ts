import { describe, expect, it } from 'vitest';
import { ProviderError, ProviderTimeoutError, TruncatedReplyError, toProviderError } from './errors';

describe('toProviderError', () => {
  it.each([
    ['RATE_LIMIT: Demasiadas peticiones', 'RATE_LIMIT', 'Demasiadas peticiones'],
    ['MODEL_NOT_FOUND: línea 1\nlínea 2', 'MODEL_NOT_FOUND', 'línea 1\nlínea 2'],
    ['OFFLINE: No hay conexión con el proveedor (dns)', 'OFFLINE', 'No hay conexión con el proveedor (dns)'],
    ['Rate_Limit: texto', 'PROVIDER_ERROR', 'Rate_Limit: texto'],
    [' RATE_LIMIT: texto', 'PROVIDER_ERROR', ' RATE_LIMIT: texto'],
    ['RATE_LIMIT:sin blanco', 'PROVIDER_ERROR', 'RATE_LIMIT:sin blanco'],
    ['Failed to fetch', 'OFFLINE', 'Failed to fetch'],
    ['NetworkError when attempting to fetch resource.', 'OFFLINE', 'NetworkError when attempting to fetch resource.'],
    ['failed TO connect', 'OFFLINE', 'failed TO connect'],
    ['Proveedor desconocido: x', 'PROVIDER_ERROR', 'Proveedor desconocido: x'],
  ])('%j → %s', (text, code, message) => {
    for (const input of [text, new Error(text)]) {
      const error = toProviderError(input);
      expect(error).toBeInstanceOf(ProviderError);
      expect([error.code, error.message]).toEqual([code, message]);
    }
  });

  it('passes coded errors through and gives the fixed kinds their codes', () => {
    const truncated = new TruncatedReplyError();
    expect(toProviderError(truncated)).toBe(truncated);
    expect(truncated.code).toBe('BAD_RESPONSE');
    expect(new ProviderTimeoutError().code).toBe('PROVIDER_ERROR');
  });
});
