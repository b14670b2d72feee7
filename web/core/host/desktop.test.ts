// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { DesktopBridge } from './desktop-bridge';
import {
  DesktopCommandError,
  DesktopUnavailableError,
  invoke,
  invokeUnchecked,
  isDesktopShell,
} from './desktop';

function installBridge(impl: DesktopBridge['invoke']): ReturnType<typeof vi.fn> {
  const spy = vi.fn(impl);
  window.__TAVRIN_DESKTOP__ = { invoke: spy } as unknown as DesktopBridge;
  return spy;
}

afterEach(() => {
  delete window.__TAVRIN_DESKTOP__;
});

describe('isDesktopShell', () => {
  it('follows the presence of the bridge object', () => {
    expect(isDesktopShell()).toBe(false);
    installBridge(async () => null);
    expect(isDesktopShell()).toBe(true);
  });
});

describe('invoke', () => {
  it('passes the command name and its argument object through and resolves the answer', async () => {
    const spy = installBridge(async (cmd) => (cmd === 'app_data_dir' ? '/data/com.tavrin.desktop' : null));
    await expect(invoke('app_data_dir')).resolves.toBe('/data/com.tavrin.desktop');
    await expect(invoke('set_storage_mode', { mode: 'local' })).resolves.toBeNull();
    expect(spy.mock.calls).toEqual([['app_data_dir', undefined], ['set_storage_mode', { mode: 'local' }]]);
  });

  it('passes binary answers through unchanged', async () => {
    const bytes = new Uint8Array([1, 2, 3]).buffer;
    installBridge(async () => bytes);
    await expect(invoke('recording_read_session', { sessionId: 's1' })).resolves.toBe(bytes);
  });

  it.each([
    ['a plain text', 'Command read_clipboard_richtext not found', 'Command read_clipboard_richtext not found'],
    ['an Error', new Error('write prefs: Permission denied'), 'write prefs: Permission denied'],
    ['an object', { code: 7 }, '{"code":7}'],
  ])('turns %s rejection into a DesktopCommandError with the shell text', async (_kind, reason, text) => {
    installBridge(() => Promise.reject(reason));
    const error = await invokeUnchecked('read_clipboard_richtext').catch((e: unknown) => e);
    expect(error).toBeInstanceOf(DesktopCommandError);
    expect((error as DesktopCommandError).message).toBe(text);
    expect((error as DesktopCommandError).command).toBe('read_clipboard_richtext');
  });

  it('fails without calling anything outside the desktop shell', async () => {
    const error = await invoke('get_server_port').catch((e: unknown) => e);
    expect(error).toBeInstanceOf(DesktopUnavailableError);
    expect((error as Error).message).toContain('get_server_port');
  });
});
