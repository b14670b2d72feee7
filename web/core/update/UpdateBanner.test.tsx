// @vitest-environment jsdom
import { act, cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { I18nextProvider } from 'react-i18next';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DesktopBridge } from '../host/desktop-bridge';
import { i18n, i18nReady } from '../i18n';
import { useUpdateStore } from './store';
import type { UpdateStatus } from './types';
import { UpdateBanner } from './UpdateBanner';
import { UpdateSection } from './UpdateSection';
import type { MobileStoreUpdate } from './mobile-store';

const status = (over: Partial<UpdateStatus> = {}): UpdateStatus => ({
  current: '2.2.0',
  latest: '2.3.0',
  hasUpdate: true,
  deploy: 'docker',
  viewerIsAdmin: true,
  ...over,
});

/** Puts a status in the store as if it had been loaded, so no request is made. */
function loaded(s: UpdateStatus | null) {
  useUpdateStore.setState({ status: s, loading: false, loaded: true });
}

function show(ui: React.ReactElement) {
  return render(<I18nextProvider i18n={i18n}>{ui}</I18nextProvider>);
}

beforeEach(async () => {
  await i18nReady;
  await i18n.changeLanguage('en-US');
  localStorage.clear();
  useUpdateStore.setState({ status: null, loading: true, loaded: false, dismissedVersion: null });
});

afterEach(() => {
  cleanup();
  delete window.__TAVRIN_DESKTOP__;
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('UpdateBanner', () => {
  it.each<[string, UpdateStatus | null, string | null, boolean]>([
    ['an administrator with an update', status(), null, true],
    ['a member with an update', status({ viewerIsAdmin: false }), null, false],
    ['no update', status({ hasUpdate: false }), null, false],
    ['the version dismissed', status(), '2.3.0', false],
    ['a newer version than the dismissed one', status({ latest: '2.3.1' }), '2.3.0', true],
    ['no status (failed load)', null, null, false],
  ])('%s', (_what, s, dismissed, shown) => {
    loaded(s);
    useUpdateStore.setState({ dismissedVersion: dismissed });
    show(<UpdateBanner />);
    expect(screen.queryByText(/New version v/) !== null).toBe(shown);
  });

  it('hides on ✕ and shows again for a later version', async () => {
    const user = userEvent.setup();
    loaded(status());
    show(<UpdateBanner />);
    expect(screen.getByText('🔔 New version v2.3.0 available (current: v2.2.0)')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: 'Ignore this version' }));
    expect(screen.queryByTestId('update-banner')).toBeNull();
    expect(localStorage.getItem('tavrin.update.dismissed')).toBe('2.3.0');
    act(() => loaded(status({ latest: '2.3.1' })));
    expect(screen.getByText(/New version v2\.3\.1/)).toBeTruthy();
  });

  it('shows details with the changelog and hint as text, and safe links only', async () => {
    const user = userEvent.setup();
    loaded(
      status({
        changelog: '<img src=x onerror="window.__pwned=1"> fixes',
        upgradeHint: { kind: 'command', command: 'docker pull tavrin && <b>x</b>', text: 'Run on the host', docUrl: 'javascript:alert(1)' },
      }),
    );
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    show(<UpdateBanner />);
    await user.click(screen.getByRole('button', { name: 'View update' }));
    const dialog = screen.getByRole('dialog', { name: 'Update to v2.3.0' });
    expect(within(dialog).getByTestId('update-changelog').textContent).toBe('<img src=x onerror="window.__pwned=1"> fixes');
    expect(document.querySelector('img, b')).toBeNull();
    expect(within(dialog).getByText('Run on the host')).toBeTruthy();
    // A documentation address that is not http(s) is no link at all.
    expect(within(dialog).queryByText('Release notes')).toBeNull();
    await user.click(within(dialog).getByRole('button', { name: 'Copy' }));
    expect(writeText).toHaveBeenCalledWith('docker pull tavrin && <b>x</b>');
    await user.click(within(dialog).getByRole('button', { name: 'Ignore this version' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.queryByTestId('update-banner')).toBeNull();
  });

  it('opens a download link of the details through the desktop shell', async () => {
    const user = userEvent.setup();
    const open = vi.fn(async () => {});
    window.__TAVRIN_DESKTOP__ = { shell: { open } } as unknown as DesktopBridge;
    const winOpen = vi.spyOn(window, 'open').mockReturnValue(null);
    loaded(status({ upgradeHint: { kind: 'download', downloadUrl: 'https://d.example.test/2.3.0', docUrl: 'https://doc.example.test' } }));
    show(<UpdateBanner />);
    await user.click(screen.getByRole('button', { name: 'View update' }));
    const link = screen.getByRole('link', { name: 'Download new version' });
    expect(link.getAttribute('rel')).toBe('noopener noreferrer');
    await user.click(link);
    expect(open).toHaveBeenCalledWith('https://d.example.test/2.3.0');
    expect(winOpen).not.toHaveBeenCalled();
    expect(screen.getByRole('link', { name: 'Release notes' }).getAttribute('href')).toBe('https://doc.example.test');
  });

  it('shows the app notice of a mobile store update with its store link', () => {
    loaded(null);
    const mobile: MobileStoreUpdate = { checked: true, hasUpdate: true, latest: '1.4.0', storeUrl: 'https://apps.example.test/tavrin' };
    show(<UpdateBanner mobile={mobile} />);
    expect(screen.getByText('📱 App update available: v1.4.0')).toBeTruthy();
    expect(screen.getByRole('link', { name: 'Go to store' }).getAttribute('href')).toBe('https://apps.example.test/tavrin');
  });
});

describe('UpdateSection', () => {
  it('shows up to date after a failed load, with the given current version', () => {
    useUpdateStore.setState({ status: null, loading: false, loaded: true });
    show(<UpdateSection currentVersion="1.0.0" />);
    const section = screen.getByTestId('update-section');
    expect(section.textContent).toContain('Current version: v1.0.0');
    expect(section.textContent).toContain('You are on the latest version');
    expect(screen.queryByRole('button', { name: 'Check for updates' })).toBeNull();
  });

  it('tells a member to contact the administrator', () => {
    loaded(status({ viewerIsAdmin: false }));
    show(<UpdateSection />);
    expect(screen.getByTestId('update-available').textContent).toContain('New version available · v2.3.0');
    expect(screen.getByText('A new version is available — contact your admin to upgrade.')).toBeTruthy();
    expect(screen.getByTestId('update-section').textContent).toContain('Current version: v2.2.0');
  });

  it('gives an administrator the command, "Copied" for 1.5 s after copying', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: vi.fn(async () => {}) }, configurable: true });
    loaded(status({ upgradeHint: { kind: 'command', command: 'docker compose pull', text: 'On the server:' } }));
    show(<UpdateSection />);
    expect(screen.getByText('docker compose pull')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: 'Copy command' }));
    expect(screen.getByRole('button', { name: 'Copied' })).toBeTruthy();
    act(() => {
      vi.advanceTimersByTime(1500);
    });
    expect(screen.getByRole('button', { name: 'Copy command' })).toBeTruthy();
  });

  it('reads "Checking…" while an administrator checks, and ignores a failed check', async () => {
    const user = userEvent.setup();
    loaded(status({ hasUpdate: false }));
    let fail!: (e: Error) => void;
    const check = vi.fn(() => new Promise<UpdateStatus>((_, reject) => (fail = reject)));
    useUpdateStore.setState({ check });
    show(<UpdateSection />);
    await user.click(screen.getByRole('button', { name: 'Check for updates' }));
    expect(screen.getByRole('button', { name: 'Checking…' })).toBeTruthy();
    await act(async () => fail(new Error('503')));
    expect(screen.getByRole('button', { name: 'Check for updates' })).toBeTruthy();
    expect(screen.getByText('You are on the latest version')).toBeTruthy();
  });

  it('opens the download of a desktop deployment with the system browser', async () => {
    const user = userEvent.setup();
    const open = vi.fn(async () => {});
    window.__TAVRIN_DESKTOP__ = { shell: { open } } as unknown as DesktopBridge;
    loaded(status({ deploy: 'desktop-win', releaseUrl: 'https://r.example.test/2.3.0', viewerIsAdmin: false }));
    show(<UpdateSection />);
    await user.click(screen.getByRole('button', { name: 'Go to download' }));
    expect(open).toHaveBeenCalledWith('https://r.example.test/2.3.0');
  });
});
