// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { DesktopBridge } from '../host/desktop-bridge';
import { openExternal } from './open-external';

afterEach(() => {
  delete window.__TAVRIN_DESKTOP__;
  vi.restoreAllMocks();
});

function installShell(open: (url: string) => Promise<void>) {
  const spy = vi.fn(open);
  window.__TAVRIN_DESKTOP__ = { shell: { open: spy } } as unknown as DesktopBridge;
  return spy;
}

describe('openExternal', () => {
  it('uses the desktop shell opener first and not the browser', async () => {
    const shell = installShell(async () => {});
    const winOpen = vi.spyOn(window, 'open').mockReturnValue(null);
    await openExternal('https://example.test/download');
    expect(shell).toHaveBeenCalledWith('https://example.test/download');
    expect(winOpen).not.toHaveBeenCalled();
  });

  it('falls back to a new browsing context when the shell opener fails', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const order: string[] = [];
    installShell(async () => {
      order.push('shell');
      throw new Error('no handler');
    });
    vi.spyOn(window, 'open').mockImplementation(() => {
      order.push('window');
      return null;
    });
    await openExternal('mailto:team@example.test');
    expect(order).toEqual(['shell', 'window']);
    expect(window.open).toHaveBeenCalledWith('mailto:team@example.test', '_blank', 'noopener,noreferrer');
    expect(warn).toHaveBeenCalled();
  });

  it('opens in a new browsing context without the shell', async () => {
    const winOpen = vi.spyOn(window, 'open').mockReturnValue(null);
    await openExternal('HTTP://EXAMPLE.TEST');
    expect(winOpen).toHaveBeenCalledWith('HTTP://EXAMPLE.TEST', '_blank', 'noopener,noreferrer');
  });

  it('logs a failing window.open instead of throwing', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(window, 'open').mockImplementation(() => {
      throw new Error('blocked');
    });
    await expect(openExternal('https://example.test')).resolves.toBeUndefined();
    expect(warn.mock.calls[0]?.[0]).toBe('[openExternal] window.open failed:');
  });

  it.each(['javascript:alert(1)', 'JavaScript:alert(1)', 'file:///etc/passwd', ' https://example.test', 'data:text/html,<script>1</script>', 'tavrin://localhost/x', '//example.test'])(
    'refuses %j',
    async (url) => {
      const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
      const shell = installShell(async () => {});
      const winOpen = vi.spyOn(window, 'open').mockReturnValue(null);
      await openExternal(url);
      expect(shell).not.toHaveBeenCalled();
      expect(winOpen).not.toHaveBeenCalled();
      expect(warn).toHaveBeenCalledWith('[openExternal] refused non-http(s)/mailto URL:', url);
    },
  );

  it('does nothing for an empty address', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const winOpen = vi.spyOn(window, 'open').mockReturnValue(null);
    await openExternal('');
    await openExternal(undefined);
    expect(winOpen).not.toHaveBeenCalled();
    expect(warn).not.toHaveBeenCalled();
  });
});
