import { afterEach, describe, expect, it, vi } from 'vitest';
import { sendProviderRequest } from './client';
import { keyService } from '../shell/services';

afterEach(() => vi.unstubAllGlobals());

function stubFetch(status: number, body: string, statusText = 'Status') {
  const fetch = vi.fn(async () => new Response(body, { status, statusText }));
  vi.stubGlobal('fetch', fetch);
  return fetch;
}

describe('direct provider requests in a plain browser', () => {
  it('needs a key', async () => {
    stubFetch(200, '{}');
    await expect(sendProviderRequest('openai', 'GET', '/v1/models')).rejects.toMatchObject({ code: 'NO_KEY' });
  });

  it('sends the provider headers with the held key', async () => {
    await keyService.set('anthropic', '  sk-ant-1 ');
    const fetch = stubFetch(200, '{"data":[]}');
    await expect(sendProviderRequest('anthropic', 'POST', '/v1/messages', { a: 1 })).resolves.toEqual({ data: [] });
    expect(fetch).toHaveBeenCalledWith('https://api.anthropic.com/v1/messages', {
      method: 'POST',
      headers: {
        'content-type': 'application/json',
        'x-api-key': 'sk-ant-1',
        'anthropic-version': '2023-06-01',
        'anthropic-dangerous-direct-browser-access': 'true',
      },
      body: '{"a":1}',
    });
    await keyService.remove('anthropic');
  });

  it.each([
    [401, '{"error":{"message":"bad key"}}', 'INVALID_KEY', 'bad key'],
    [403, '', 'INVALID_KEY', 'Status'],
    [404, '{"error":{"message":"no model"}}', 'MODEL_NOT_FOUND', 'no model'],
    [429, 'x', 'RATE_LIMIT', 'Status'],
    [503, '<html>', 'PROVIDER_DOWN', 'Status'],
    [400, '{"error":{"message":"api key invalid"}}', 'PROVIDER_ERROR', 'api key invalid'],
  ])('status %d → %s', async (status, body, code, message) => {
    stubFetch(status, body);
    await expect(sendProviderRequest('gemini', 'GET', '/x', undefined, 'AIza')).rejects.toMatchObject({ code, message });
  });

  it('counts a failed fetch as OFFLINE', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(new TypeError('Failed to fetch'))));
    await expect(sendProviderRequest('gemini', 'GET', '/x', undefined, 'AIza')).rejects.toMatchObject({ code: 'OFFLINE' });
  });
});
