// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { DesktopBridge } from '../host/desktop-bridge';
import { i18n, i18nReady } from '../i18n';
import { SUPPORTED_LANGUAGES } from '../i18n/languages';
import { loadTable } from '../i18n/tables';
import { MENU_LABEL_KEYS, buildMenuLabels, useNativeMenuLabels } from './native-menu';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | undefined;
let calls: { cmd: string; args: unknown }[];

function Probe() {
  useNativeMenuLabels();
  return null;
}

beforeEach(async () => {
  await i18nReady;
  await i18n.changeLanguage('zh-CN');
  calls = [];
  window.__TAVRIN_DESKTOP__ = {
    invoke: async (cmd: string, args: unknown) => {
      calls.push({ cmd, args });
      return null;
    },
  } as unknown as DesktopBridge;
});

afterEach(() => {
  act(() => root?.unmount());
  root = undefined;
  delete window.__TAVRIN_DESKTOP__;
});

async function mount(): Promise<void> {
  const container = document.createElement('div');
  root = createRoot(container);
  await act(async () => {
    root?.render(
      <I18nextProvider i18n={i18n}>
        <Probe />
      </I18nextProvider>,
    );
  });
}

const maximizeOf = (call: { args: unknown } | undefined) => (call?.args as { labels: Record<string, string> } | undefined)?.labels.windowMaximize;

describe('native menu labels', () => {
  it('are sent when mounted and again in the new language after a switch', async () => {
    await mount();
    expect(calls.map((c) => c.cmd)).toEqual(['set_menu_language']);
    expect(maximizeOf(calls[0])).toBe('最大化');
    await act(() => i18n.changeLanguage('en-US'));
    expect(calls).toHaveLength(2);
    expect(maximizeOf(calls[1])).toBe('Zoom');
    const labels = (calls[1]?.args as { labels: Record<string, string> }).labels;
    expect(Object.keys(labels).sort()).toEqual([...MENU_LABEL_KEYS].sort());
    expect(labels.viewTask).toBe('Tasks');
    expect(labels.viewSettings).toBe('Settings…');
  });

  it('without the bridge nothing is sent, and a refusal is ignored', async () => {
    delete window.__TAVRIN_DESKTOP__;
    await mount();
    act(() => root?.unmount());
    window.__TAVRIN_DESKTOP__ = {
      invoke: async () => {
        throw 'Command set_menu_language not found';
      },
    } as unknown as DesktopBridge;
    await expect(mount()).resolves.toBeUndefined();
  });

  it('the record has the 30 fields the shell reads', () => {
    expect(MENU_LABEL_KEYS).toHaveLength(30);
    expect(new Set(MENU_LABEL_KEYS).size).toBe(30);
    expect(Object.keys(buildMenuLabels((key) => key))).toEqual([...MENU_LABEL_KEYS]);
    expect(buildMenuLabels((key) => key).helpAbout).toBe('menu.helpAbout');
  });

  it.each([...SUPPORTED_LANGUAGES])('%s has every menu text', async (code) => {
    const table = await loadTable(code);
    const menu = table.menu as Record<string, string>;
    const labels = buildMenuLabels((key) => menu[key.slice('menu.'.length)] ?? '');
    for (const field of MENU_LABEL_KEYS) expect(labels[field]?.trim(), `${code} ${field}`).not.toBe('');
  });
});
