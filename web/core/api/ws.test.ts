// @vitest-environment jsdom
import type { AxiosAdapter } from 'axios';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { api } from './http';
import { fakeAdapter, type Reply } from './test-adapter';
import { fetchWsTicket, getNotificationsWsUrl, getSyncWsBase } from './ws';

const originalAdapter = api.defaults.adapter;
afterEach(() => {
  api.defaults.adapter = originalAdapter;
});
beforeEach(() => {
  localStorage.clear();
  delete window.__TAVRIN_API_BASE__;
});

describe('fetchWsTicket', () => {
  it('posts the scope and returns the ticket', async () => {
    const fake = fakeAdapter(() => ({ status: 200, body: { ticket: 't-1' } }));
    api.defaults.adapter = fake.adapter as AxiosAdapter;
    expect(await fetchWsTicket('notify')).toBe('t-1');
    expect(fake.seen[0]).toMatchObject({ method: 'POST', url: '/ws-ticket', body: { scope: 'notify' } });
  });

  it.each<[string, Reply]>([
    ['empty ticket', { status: 200, body: { ticket: '' } }],
    ['no ticket', { status: 200, body: {} }],
    ['numeric ticket', { status: 200, body: { ticket: 42 } }],
    ['an HTML page', { status: 200, body: '<html>hi</html>' }],
    ['no body', { status: 204 }],
  ])('%s fails with "ws-ticket: empty response"', async (_name, reply) => {
    api.defaults.adapter = fakeAdapter(() => reply).adapter as AxiosAdapter;
    await expect(fetchWsTicket('sync')).rejects.toThrow('ws-ticket: empty response');
  });
});

describe('socket URLs', () => {
  it('use the page host for the relative base', () => {
    expect(getSyncWsBase()).toBe(`ws://${window.location.host}/sync`);
  });

  it('use the desktop server origin and encode the ticket', () => {
    window.__TAVRIN_API_BASE__ = 'http://127.0.0.1:38080';
    expect(getSyncWsBase()).toBe('ws://127.0.0.1:38080/sync');
    expect(getNotificationsWsUrl('a+b/c=')).toBe('ws://127.0.0.1:38080/notifications/ws?ticket=a%2Bb%2Fc%3D');
  });
});
