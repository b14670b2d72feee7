// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  DESKTOP_API_BASE_KEY,
  LAN_PREFER_KEY,
  MOBILE_API_URL_KEY,
  SERVER_CONFIG_KEY,
  cloudOrigin,
  getBaseUrl,
  getDesktopSidecarBase,
  getDirectBaseUrl,
  setLanRoute,
} from './base-url';
import { socketOriginFor } from './ws';

interface Setup {
  config?: string;
  injected?: string;
  desktop?: string;
  mobileMode?: boolean;
  mobileUrl?: string;
}

function arrange(setup: Setup): void {
  if (setup.config !== undefined) localStorage.setItem(SERVER_CONFIG_KEY, setup.config);
  if (setup.injected !== undefined) window.__TAVRIN_API_BASE__ = setup.injected;
  if (setup.desktop !== undefined) localStorage.setItem(DESKTOP_API_BASE_KEY, setup.desktop);
  if (setup.mobileMode) window.__TAVRIN_MOBILE_MODE__ = true;
  if (setup.mobileUrl !== undefined) localStorage.setItem(MOBILE_API_URL_KEY, setup.mobileUrl);
}

const selfHosted = (baseUrl: string): string => JSON.stringify({ mode: 'self-hosted', baseUrl });

beforeEach(() => {
  localStorage.clear();
  delete window.__TAVRIN_API_BASE__;
  delete window.__TAVRIN_MOBILE_MODE__;
  setLanRoute(null);
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe('getDirectBaseUrl', () => {
  it.each<[string, Setup, string]>([
    ['nothing configured: the page origin', {}, '/api'],
    ['self-hosted origin', { config: selfHosted('https://notes.example.org') }, 'https://notes.example.org/api'],
    ['self-hosted with trailing slash', { config: selfHosted('https://notes.example.org/') }, 'https://notes.example.org/api'],
    ['self-hosted already ending in /api', { config: selfHosted('http://10.0.0.2:8080/api') }, 'http://10.0.0.2:8080/api'],
    ['self-hosted /api/ with slash', { config: selfHosted('http://10.0.0.2:8080/api/') }, 'http://10.0.0.2:8080/api'],
    ['self-hosted beats the desktop origin', { config: selfHosted('https://a.test'), injected: 'http://127.0.0.1:38080' }, 'https://a.test/api'],
    ['self-hosted without baseUrl falls through', { config: selfHosted(''), injected: 'http://127.0.0.1:4000' }, 'http://127.0.0.1:4000/api'],
    ['cloud mode', { config: JSON.stringify({ mode: 'cloud' }), injected: 'http://127.0.0.1:1' }, `${cloudOrigin()}/api`],
    ['desktop origin injected', { injected: 'http://127.0.0.1:38123' }, 'http://127.0.0.1:38123/api'],
    ['injected beats stored', { injected: 'http://127.0.0.1:2', desktop: 'http://127.0.0.1:1' }, 'http://127.0.0.1:2/api'],
    ['stored desktop origin', { desktop: 'http://127.0.0.1:38124' }, 'http://127.0.0.1:38124/api'],
    ['local mode falls to the desktop origin', { config: JSON.stringify({ mode: 'local', baseUrl: '' }), desktop: 'http://127.0.0.1:5' }, 'http://127.0.0.1:5/api'],
    ['icloud mode', { config: JSON.stringify({ mode: 'icloud' }) }, 'http://localhost:38080/api'],
    ['desktop origin beats icloud', { config: JSON.stringify({ mode: 'icloud' }), desktop: 'http://127.0.0.1:7' }, 'http://127.0.0.1:7/api'],
    ['mobile with a stored server', { mobileMode: true, mobileUrl: 'http://192.168.1.9:38080' }, 'http://192.168.1.9:38080/api'],
    ['mobile without a stored server', { mobileMode: true }, 'http://localhost:38080/api'],
    ['stored mobile url ignored outside mobile', { mobileUrl: 'http://192.168.1.9:38080' }, '/api'],
    ['invalid config JSON counts as absent', { config: '{not json', injected: 'http://127.0.0.1:9' }, 'http://127.0.0.1:9/api'],
    ['config that is not an object', { config: '"self-hosted"' }, '/api'],
  ])('%s', (_name, setup, expected) => {
    arrange(setup);
    expect(getDirectBaseUrl()).toBe(expected);
  });

  it('remembers the injected desktop origin for later page loads', () => {
    arrange({ injected: 'http://127.0.0.1:38125' });
    getDirectBaseUrl();
    delete window.__TAVRIN_API_BASE__;
    expect(localStorage.getItem(DESKTOP_API_BASE_KEY)).toBe('http://127.0.0.1:38125');
    expect(getDirectBaseUrl()).toBe('http://127.0.0.1:38125/api');
  });

  it('survives storage that throws', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    expect(getDirectBaseUrl()).toBe('/api');
    window.__TAVRIN_API_BASE__ = 'http://127.0.0.1:3';
    expect(getDirectBaseUrl()).toBe('http://127.0.0.1:3/api');
  });
});

describe('getDesktopSidecarBase', () => {
  it.each<[string, Setup, string | null]>([
    ['none', {}, null],
    ['injected', { injected: 'http://127.0.0.1:38080' }, 'http://127.0.0.1:38080/api'],
    ['stored', { desktop: 'http://127.0.0.1:38081' }, 'http://127.0.0.1:38081/api'],
    ['ignores a self-hosted config', { config: selfHosted('https://x.test'), desktop: 'http://127.0.0.1:1' }, 'http://127.0.0.1:1/api'],
  ])('%s', (_name, setup, expected) => {
    arrange(setup);
    expect(getDesktopSidecarBase()).toBe(expected);
  });
});

describe('getBaseUrl', () => {
  const lan = (base: string | null) => ({ activeBase: () => base, reset: vi.fn(), requestCheck: vi.fn() });

  it.each<[string, string | null, string | null, string]>([
    ['no LAN route registered', null, null, 'https://a.test/api'],
    ['active LAN route', 'http://192.168.1.4:38080/api', null, 'http://192.168.1.4:38080/api'],
    ['LAN route turned off', 'http://192.168.1.4:38080/api', '0', 'https://a.test/api'],
    ['other prefer values keep it on', 'http://192.168.1.4:38080/api', '1', 'http://192.168.1.4:38080/api'],
    ['route without an active base', '', null, 'https://a.test/api'],
  ])('%s', (name, lanBase, prefer, expected) => {
    arrange({ config: selfHosted('https://a.test') });
    if (name !== 'no LAN route registered') setLanRoute(lan(lanBase || null));
    if (prefer !== null) localStorage.setItem(LAN_PREFER_KEY, prefer);
    expect(getBaseUrl()).toBe(expected);
  });
});

describe('socket origins', () => {
  it.each([
    ['/api', 'http:', 'localhost:5173', 'ws://localhost:5173'],
    ['/api', 'https:', 'notes.example.org', 'wss://notes.example.org'],
    ['http://127.0.0.1:38080/api', 'tavrin:', 'localhost', 'ws://127.0.0.1:38080'],
    ['https://notes.example.org/api', 'http:', 'x', 'wss://notes.example.org'],
    ['https://notes.example.org/sub/api', 'http:', 'x', 'wss://notes.example.org/sub'],
  ])('%s on a %s page', (base, protocol, host, expected) => {
    expect(socketOriginFor(base, { protocol, host })).toBe(expected);
  });
});
