// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { ReactElement } from 'react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SERVER_CONFIG_KEY, cloudOrigin } from '../../core/api';
import { i18n, i18nReady } from '../../core/i18n';
import type { ConnectionTestResult } from './connection-test';
import { SELF_HOSTED_URL_KEY, type ServerConfig } from './server-config';
import { ServiceModeDialog, type ServiceModeDialogProps } from './ServiceModeDialog';

const en = (key: string): string => i18n.getFixedT('en-US')(key);

const MAC_UA = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15';
const WINDOWS_UA = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36';

function setUserAgent(ua: string) {
  vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(ua);
}

/** A test whose answer the case decides when to deliver. */
function pendingTest() {
  const calls: { typed: string; resolve: (r: ConnectionTestResult) => void }[] = [];
  const test = (typed: string) => new Promise<ConnectionTestResult>((resolve) => calls.push({ typed, resolve }));
  return { test, calls };
}

function dialog(props: Partial<ServiceModeDialogProps> = {}): ReactElement {
  return (
    <I18nextProvider i18n={i18n}>
      <ServiceModeDialog open onSelected={() => undefined} {...props} />
    </I18nextProvider>
  );
}

async function show(props: Partial<ServiceModeDialogProps> = {}) {
  const result = render(dialog(props));
  return { ...result, rerender: (next: Partial<ServiceModeDialogProps>) => result.rerender(dialog({ ...props, ...next })) };
}

const byId = (id: string) => screen.getByTestId(id);
const button = (id: string) => screen.getByTestId(id) as HTMLButtonElement;
const field = () => screen.getByTestId('mode-server-address') as HTMLInputElement;
const click = (id: string) => fireEvent.click(byId(id));
const type = (value: string) => fireEvent.change(field(), { target: { value } });

beforeEach(async () => {
  localStorage.clear();
  setUserAgent(WINDOWS_UA);
  await i18nReady;
  await i18n.changeLanguage('en-US');
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('tabs', () => {
  it('shows the title and four tabs with local active at first', async () => {
    await show();
    expect(screen.getByRole('dialog').textContent).toContain('Choose Tavrin sync mode');
    expect(screen.getAllByRole('tab').map((tab) => tab.textContent)).toEqual(['Local', 'Self-hosted', 'iCloud', 'Tavrin Cloud']);
    expect(byId('mode-tab-local').getAttribute('aria-selected')).toBe('true');
    expect(byId('mode-panel-local').textContent).toContain('Stored entirely on this device — nothing is uploaded to any server');
  });

  it.each([
    ['local', ['localDataLocation', 'localSync', 'localAi', 'localAudience'], 4],
    ['self-hosted', ['selfHostedDataLocation', 'selfHostedSync', 'selfHostedAi', 'selfHostedAudience'], 4],
    ['icloud', ['icloudDataLocation', 'icloudSync', 'icloudAudience'], 3],
    ['cloud', ['cloudDataLocation', 'cloudSync', 'cloudAi', 'cloudAudience'], 4],
  ])('the %s tab describes its rows', async (mode, keys, rows) => {
    setUserAgent(MAC_UA);
    await show();
    click(`mode-tab-${mode}`);
    const panel = byId(`mode-panel-${mode}`);
    expect(panel.querySelectorAll('dt')).toHaveLength(rows);
    expect([...panel.querySelectorAll('dd')].map((dd) => dd.textContent)).toEqual(keys.map((k) => en(`onboarding.${k}`)));
    // The iCloud tab has no AI row.
    expect([...panel.querySelectorAll('dt')].some((dt) => dt.textContent === 'AI features')).toBe(mode !== 'icloud');
  });

  it.each([
    ['mode-use-local', 'local', { mode: 'local', baseUrl: '' }],
    ['mode-use-cloud', 'cloud', { mode: 'cloud', baseUrl: cloudOrigin() }],
    ['mode-use-icloud', 'icloud', { mode: 'icloud', baseUrl: 'icloud://local' }],
  ])('%s hands over %s without storing it', async (id, mode, config) => {
    setUserAgent(MAC_UA);
    const onSelected = vi.fn();
    await show({ onSelected });
    click(`mode-tab-${mode}`);
    click(id);
    expect(onSelected).toHaveBeenCalledWith(config);
    expect(localStorage.getItem(SERVER_CONFIG_KEY)).toBeNull();
  });
});

describe('iCloud tab', () => {
  it.each([
    ['Windows', WINDOWS_UA, true],
    ['Linux', 'Mozilla/5.0 (X11; Linux x86_64)', true],
    ['Mac', MAC_UA, false],
    ['iPhone', 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)', false],
  ])('on %s disabled is %s', async (_name, ua, disabled) => {
    setUserAgent(ua);
    await show();
    const tab = button('mode-tab-icloud');
    expect(tab.disabled).toBe(disabled);
    expect(tab.style.opacity).toBe(disabled ? '0.5' : '1');
    click('mode-tab-icloud');
    expect(tab.getAttribute('aria-selected')).toBe(String(!disabled));
  });
});

describe('self-hosted address', () => {
  it.each([
    ['the last tested address first', 'http://10.0.0.2:38080', '{"mode":"self-hosted","baseUrl":"https://stored.example"}', 'http://10.0.0.2:38080'],
    ['else a self-hosted record', null, '{"mode":"self-hosted","baseUrl":"https://stored.example"}', 'https://stored.example'],
    ['not an empty self-hosted record', null, '{"mode":"self-hosted","baseUrl":""}', 'https://'],
    ['not another mode’s address', null, '{"mode":"cloud","baseUrl":"https://cloud.example"}', 'https://'],
    ['else https://', null, null, 'https://'],
  ])('pre-fills %s', async (_name, remembered, record, expected) => {
    if (remembered) localStorage.setItem(SELF_HOSTED_URL_KEY, remembered);
    if (record) localStorage.setItem(SERVER_CONFIG_KEY, record);
    await show();
    click('mode-tab-self-hosted');
    expect(field().value).toBe(expected);
  });

  it('disables the test for an empty field and while it runs', async () => {
    const { test, calls } = pendingTest();
    await show({ test });
    click('mode-tab-self-hosted');
    type('   ');
    expect(button('mode-server-test').disabled).toBe(true);
    type('notes.example');
    expect(button('mode-server-test').disabled).toBe(false);
    click('mode-server-test');
    expect(button('mode-server-test').disabled).toBe(true);
    expect(button('mode-server-test').textContent).toBe('Testing…');
    expect(calls.map((c) => c.typed)).toEqual(['notes.example']);
    await act(async () => calls[0]?.resolve({ ok: false, error: 'HTTP 502' }));
    expect(button('mode-server-test').textContent).toBe('Test connection');
  });

  it('a failed test shows its error and keeps the adopt button disabled', async () => {
    const { test, calls } = pendingTest();
    const onSelected = vi.fn();
    await show({ test, onSelected });
    click('mode-tab-self-hosted');
    type('notes.example');
    click('mode-server-test');
    await act(async () => calls[0]?.resolve({ ok: false, error: 'Connection timed out' }));
    expect(byId('mode-server-error').textContent).toBe('Connection failed: Connection timed out');
    expect(button('mode-use-server').disabled).toBe(true);
    click('mode-use-server');
    expect(onSelected).not.toHaveBeenCalled();
    expect(localStorage.getItem(SELF_HOSTED_URL_KEY)).toBeNull();
  });

  it('a passed test enables the adopt button, which hands over the tested address', async () => {
    const { test, calls } = pendingTest();
    const onSelected = vi.fn<(config: ServerConfig) => void>();
    await show({ test, onSelected });
    click('mode-tab-self-hosted');
    expect(button('mode-use-server').disabled).toBe(true);
    type('  notes.example/  ');
    click('mode-server-test');
    await act(async () => calls[0]?.resolve({ ok: true, info: { ok: true } }));
    expect(byId('mode-server-ok').textContent).toBe('Connected successfully');
    expect(localStorage.getItem(SELF_HOSTED_URL_KEY)).toBe('  notes.example/  ');
    click('mode-use-server');
    expect(onSelected).toHaveBeenCalledExactlyOnceWith({ mode: 'self-hosted', baseUrl: 'https://notes.example/' });
    expect(localStorage.getItem(SERVER_CONFIG_KEY)).toBeNull();
  });

  it('editing after a passed test disables the adopt button until the next pass', async () => {
    const { test, calls } = pendingTest();
    await show({ test });
    click('mode-tab-self-hosted');
    type('https://a.example');
    click('mode-server-test');
    await act(async () => calls[0]?.resolve({ ok: true, info: { ok: true } }));
    expect(button('mode-use-server').disabled).toBe(false);
    type('https://b.example');
    expect(button('mode-use-server').disabled).toBe(true);
    expect(screen.queryByTestId('mode-server-ok')).toBeNull();
  });

  it('ignores an answer that arrives after the address changed', async () => {
    const { test, calls } = pendingTest();
    await show({ test });
    click('mode-tab-self-hosted');
    type('https://a.example');
    click('mode-server-test');
    type('https://b.example');
    await act(async () => calls[0]?.resolve({ ok: true, info: { ok: true } }));
    expect(button('mode-use-server').disabled).toBe(true);
    expect(localStorage.getItem(SELF_HOSTED_URL_KEY)).toBeNull();
  });

  it('shows markup in an address and in an error as text', async () => {
    const markup = '<img src=x onerror="window.__hit=1">';
    const { test, calls } = pendingTest();
    await show({ test });
    click('mode-tab-self-hosted');
    type(markup);
    expect(field().value).toBe(markup);
    click('mode-server-test');
    await act(async () => calls[0]?.resolve({ ok: false, error: `Failed to parse URL from ${markup}` }));
    expect(byId('mode-server-error').textContent).toBe(`Connection failed: Failed to parse URL from ${markup}`);
    expect(screen.getByRole('dialog').querySelector('img')).toBeNull();
  });

  it('links to the deployment guide in a new window', async () => {
    await show();
    click('mode-tab-self-hosted');
    const link = screen.getByRole('link', { name: 'View deployment guide' });
    expect(link.getAttribute('target')).toBe('_blank');
    expect(link.getAttribute('href')).toMatch(/^https:\/\/.+\/en-US\/docs\/self-hosting$/);
  });
});

describe('opening and closing', () => {
  it.each([
    [true, 1],
    [false, 0],
  ])('closable %s shows %i close buttons', async (closable, count) => {
    const onClose = vi.fn();
    await show({ closable, onClose });
    expect(screen.queryAllByTestId('service-mode-close')).toHaveLength(count);
    if (closable) {
      click('service-mode-close');
      expect(onClose).toHaveBeenCalledTimes(1);
    }
  });

  it('renders nothing while closed', async () => {
    await show({ open: false });
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('a click inside the panel does not reach what holds the dialog', async () => {
    // Events from a portal bubble through the React tree of its owner.
    const onHolder = vi.fn();
    render(
      <I18nextProvider i18n={i18n}>
        <div onClick={onHolder}>
          <ServiceModeDialog open onSelected={() => undefined} />
        </div>
      </I18nextProvider>,
    );
    fireEvent.click(byId('mode-panel-local'));
    expect(onHolder).not.toHaveBeenCalled();
  });

  it('keeps the tab, the address and the test outcome across close and open', async () => {
    const { test, calls } = pendingTest();
    const view = await show({ test });
    click('mode-tab-self-hosted');
    type('https://kept.example');
    click('mode-server-test');
    await act(async () => calls[0]?.resolve({ ok: true, info: { ok: true } }));
    view.rerender({ open: false });
    expect(screen.queryByRole('dialog')).toBeNull();
    view.rerender({ open: true });
    expect(byId('mode-tab-self-hosted').getAttribute('aria-selected')).toBe('true');
    expect(field().value).toBe('https://kept.example');
    expect(button('mode-use-server').disabled).toBe(false);
  });
});
