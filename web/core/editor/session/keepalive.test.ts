import { describe, expect, it, vi } from 'vitest';
import { buildKeepAliveRequest, sendKeepAlive } from './keepalive';

const input = { baseUrl: 'http://127.0.0.1:9/api/', noteId: 'n/1', accessToken: 'tok', content: 'c', clientId: 'c-1', deviceId: 'd-1', baseRev: 4 };

describe('buildKeepAliveRequest', () => {
  it('a PATCH that outlives the page, naming the base revision', () => {
    const { url, init } = buildKeepAliveRequest(input);
    expect(url).toBe('http://127.0.0.1:9/api/notes/n%2F1');
    expect(init).toMatchObject({ method: 'PATCH', keepalive: true, headers: { 'Content-Type': 'application/json', Authorization: 'Bearer tok' } });
    expect(JSON.parse(String(init.body))).toEqual({ content: 'c', client_id: 'c-1', device_id: 'd-1', base_rev: 4 });
  });

  it('without a token or a known revision', () => {
    const { init } = buildKeepAliveRequest({ ...input, accessToken: null, baseRev: undefined });
    expect((init.headers as Record<string, string>).Authorization).toBe('Bearer ');
    expect(JSON.parse(String(init.body))).not.toHaveProperty('base_rev');
  });
});

describe('sendKeepAlive', () => {
  it.each([
    ['rejects', () => Promise.reject(new TypeError('body too large'))],
    ['throws', () => {
      throw new TypeError('refused');
    }],
  ])('ignores a send that %s', async (_label, impl) => {
    const send = vi.fn(impl) as unknown as typeof fetch;
    expect(() => sendKeepAlive(buildKeepAliveRequest(input), send)).not.toThrow();
    await Promise.resolve();
    expect(send).toHaveBeenCalledTimes(1);
  });
});
