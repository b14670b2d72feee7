// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { ACCESS_TOKEN_KEY, SERVER_CONFIG_KEY } from '../../core/api';
import type { DesktopBridge } from '../../core/host/desktop-bridge';
import {
  type EntryState,
  currentServerMode,
  decideEntryRoute,
  readServerConfig,
  resolveEntryRoute,
  switchServerConfig,
  writeServerConfig,
} from './server-config';

afterEach(() => {
  localStorage.clear();
  delete window.__TAVRIN_DESKTOP__;
  delete window.__TAVRIN_MOBILE_MODE__;
});

describe('readServerConfig', () => {
  it.each([
    ['missing', null, null],
    ['not JSON', '{mode:', null],
    ['no mode', '{"baseUrl":"https://a"}', null],
    ['empty mode', '{"mode":"","baseUrl":"https://a"}', null],
    ['an unknown mode', '{"mode":"ftp","baseUrl":"x"}', null],
    ['an array', '["local"]', null],
    ['no baseUrl', '{"mode":"local"}', { mode: 'local', baseUrl: '' }],
    ['a full record', '{"mode":"self-hosted","baseUrl":"https://notes.example"}', { mode: 'self-hosted', baseUrl: 'https://notes.example' }],
  ])('reads %s', (_name, stored, expected) => {
    if (stored !== null) localStorage.setItem(SERVER_CONFIG_KEY, stored);
    expect(readServerConfig()).toEqual(expected);
  });

  it('writes silently and switches with an announcement carrying the record', () => {
    const seen: unknown[] = [];
    const listener = (event: Event) => seen.push((event as CustomEvent).detail);
    window.addEventListener('tavrin:server-changed', listener);
    writeServerConfig({ mode: 'local', baseUrl: '' });
    expect(seen).toEqual([]);
    expect(JSON.parse(localStorage.getItem(SERVER_CONFIG_KEY) ?? '')).toEqual({ mode: 'local', baseUrl: '' });
    switchServerConfig({ mode: 'cloud', baseUrl: 'https://cloud.example' });
    expect(seen).toEqual([{ mode: 'cloud', baseUrl: 'https://cloud.example' }]);
    expect(readServerConfig()).toEqual({ mode: 'cloud', baseUrl: 'https://cloud.example' });
    window.removeEventListener('tavrin:server-changed', listener);
  });
});

describe('entry route', () => {
  it.each<[EntryState, string]>([
    [{ mode: null, hasDataSession: true }, '/'],
    [{ mode: 'cloud', hasDataSession: true }, '/'],
    [{ mode: 'local', hasDataSession: true }, '/'],
    [{ mode: null, hasDataSession: false }, '/start'],
    [{ mode: 'local', hasDataSession: false }, '/start/local-account'],
    [{ mode: 'self-hosted', hasDataSession: false }, '/login'],
    [{ mode: 'icloud', hasDataSession: false }, '/login'],
    [{ mode: 'cloud', hasDataSession: false }, '/login'],
  ])('%o → %s', (state, route) => {
    expect(decideEntryRoute(state)).toBe(route);
  });

  it.each([
    ['a plain browser without a record counts as local', 'browser', null, '/start/local-account'],
    ['the desktop without a record starts at the mode choice', 'desktop', null, '/start'],
    ['a mobile shell without a record starts at the mode choice', 'mobile', null, '/start'],
    ['the desktop with a self-hosted record signs in', 'desktop', '{"mode":"self-hosted","baseUrl":"https://a"}', '/login'],
    ['a plain browser with a cloud record signs in', 'browser', '{"mode":"cloud","baseUrl":"https://c"}', '/login'],
  ])('%s', (_name, host, stored, route) => {
    if (host === 'desktop') window.__TAVRIN_DESKTOP__ = {} as DesktopBridge;
    if (host === 'mobile') window.__TAVRIN_MOBILE_MODE__ = true;
    if (stored) localStorage.setItem(SERVER_CONFIG_KEY, stored);
    expect(resolveEntryRoute()).toBe(route);
  });

  it('a stored access token leads to the frame whatever the mode', () => {
    window.__TAVRIN_DESKTOP__ = {} as DesktopBridge;
    localStorage.setItem(ACCESS_TOKEN_KEY, 'token');
    expect(currentServerMode()).toBeNull();
    expect(resolveEntryRoute()).toBe('/');
  });
});
