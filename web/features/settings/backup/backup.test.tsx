// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../../../core/api';
import { type Handler, type SeenRequest, fakeAdapter } from '../../../core/api/test-adapter';
import { SERVER_CHANGED_EVENT } from '../../../core/platform/events';
import { DEFAULT_SERVER_INFO, useAuthStore, useServerInfoStore } from '../../../core/stores';
import { useUpdateStore } from '../../../core/update';
import { renderAt } from '../../auth/test-support';
import { readServerConfig, writeServerConfig } from '../../connection';
import { SettingsPage } from '../index';
import {
  BackupSettingsPage,
  RESTORE_TIMEOUT_MS,
  ServerSettingsPage,
  backupFileName,
  buildExportRequest,
  parseAttachmentCap,
  restoreSummaryParts,
  toggleShelf,
  visibleLanAddresses,
} from './index';

type Profile = NonNullable<ReturnType<typeof useAuthStore.getState>['user']>;
const USER = { id: 7, username: 'ann', email: null, role: 'user', language: 'en-US', notebook_max_depth: 5 } as unknown as Profile;
const ALL = { notes: true, mail: true, ai: true, tasks: true };
const originalAdapter = api.defaults.adapter;
let seen: SeenRequest[] = [];
let saved: { name: string; blob: Blob }[] = [];

function serve(handler: Handler) {
  const fake = fakeAdapter(handler);
  seen = fake.seen;
  api.defaults.adapter = fake.adapter;
}

const jsonBlob = (body: unknown) => new Blob([JSON.stringify(body)], { type: 'application/json' });
const SHELVES = { status: 200, body: { items: [{ id: 's1', name: 'Work' }, { id: 's2', name: 'Home' }] } };

beforeEach(() => {
  localStorage.clear();
  saved = [];
  useAuthStore.setState({ user: USER, initialized: true, loading: false });
  useServerInfoStore.setState({ info: { ...DEFAULT_SERVER_INFO, deployment_mode: 'local', brand_name: 'Tavrin', version: '2.4.0', lan_addrs: [] } } as never);
  useUpdateStore.setState({ status: null, loaded: true, loading: false });
  // The download link: record what would be saved instead of navigating.
  const blobs = new Map<string, Blob>();
  let n = 0;
  URL.createObjectURL = vi.fn((blob: Blob) => {
    const url = `blob:test/${++n}`;
    blobs.set(url, blob);
    return url;
  }) as never;
  URL.revokeObjectURL = vi.fn() as never;
  vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
    saved.push({ name: this.download, blob: blobs.get(this.href)! });
  });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
  api.defaults.adapter = originalAdapter;
});

describe('backup request shaping', () => {
  it.each([
    ['5000', 4096],
    ['', 0],
    ['abc', 0],
    ['12.7', 12],
    ['-3', 0],
    ['50', 50],
  ])('attachment cap typed as %j becomes %i', (typed, expected) => {
    expect(parseAttachmentCap(typed)).toBe(expected);
  });

  it('sends shelf ids only with notes included and a real subset chosen', () => {
    expect(buildExportRequest('password1', ALL, 50, null)).toEqual({ password: 'password1', attachment_max_mb: 50, include: ALL });
    expect(buildExportRequest('password1', ALL, 0, ['s1']).shelf_ids).toEqual(['s1']);
    expect(buildExportRequest('password1', { ...ALL, notes: false }, 0, ['s1'])).not.toHaveProperty('shelf_ids');
  });

  it('walks the shelf selection between all and a set', () => {
    const all = ['a', 'b', 'c'];
    const one = toggleShelf(null, all, 'b');
    expect(one).toEqual(['a', 'c']);
    expect(toggleShelf(one, all, 'b')).toBeNull();
    expect(toggleShelf(['a'], all, 'a')).toEqual([]);
  });

  it('names the file after the UTC date', () => {
    expect(backupFileName(new Date('2026-03-01T23:30:00-05:00'))).toBe('tavrin-backup-2026-03-02.tavrin');
  });

  it('lists notebooks and notes always and other counts only when not 0', () => {
    const zero = { imported_notebooks: 0, imported_notes: 0, imported_mail_accounts: 0, imported_mail_messages: 0, imported_task_reports: 0, imported_ai_configs: 0, skipped: 0 };
    const t = (k: string) => k.replace('settings.', '');
    expect(restoreSummaryParts({ ...zero, imported_notebooks: 2, imported_notes: 5 }, t)).toEqual(['2 uNotebooks', '5 uNotes']);
    expect(restoreSummaryParts({ ...zero, imported_ai_configs: 1, skipped: 3 }, t)).toEqual(['0 uNotebooks', '0 uNotes', '1 uAiCfg', '3 uSkipped']);
  });

  it('drops container LAN addresses (172.16.0.0/12) only', () => {
    expect(visibleLanAddresses(['172.17.0.2', '192.168.1.5', '172.15.0.1', '172.31.9.9:8080', '172.32.0.1', 7])).toEqual(['192.168.1.5', '172.15.0.1', '172.32.0.1']);
  });
});

describe('backup page', () => {
  const typePassword = (id: string, value: string) => fireEvent.change(screen.getByTestId(id), { target: { value } });

  it('exports the chosen modules and shelves, downloads the file and clears the password', async () => {
    serve((r) => (r.url === '/shelves' ? SHELVES : { status: 200, body: new Blob(['BK'], { type: 'application/octet-stream' }) }));
    await renderAt('/settings', <BackupSettingsPage />);
    await screen.findByTestId('backup-shelf-s1');
    fireEvent.click(screen.getByTestId('backup-module-mail'));
    fireEvent.click(screen.getByTestId('backup-shelf-s2'));
    fireEvent.change(screen.getByTestId('backup-att-max'), { target: { value: '5000' } });
    const button = screen.getByTestId('backup-export') as HTMLButtonElement;
    typePassword('backup-password', 'short');
    expect(button.disabled).toBe(true);
    typePassword('backup-password', 'long enough');
    fireEvent.click(button);
    await screen.findByTestId('backup-export-ok');
    expect(screen.getByTestId('backup-export-ok').textContent).toBe('Export complete — file downloaded');
    const request = seen.find((r) => r.url === '/data/export-encrypted')!;
    expect(request.body).toEqual({ password: 'long enough', attachment_max_mb: 4096, include: { notes: true, mail: false, ai: true, tasks: true }, shelf_ids: ['s1'] });
    expect(saved).toHaveLength(1);
    expect(saved[0]!.name).toBe(backupFileName());
    expect(saved[0]!.blob.type).toBe('application/octet-stream');
    expect((screen.getByTestId('backup-password') as HTMLInputElement).value).toBe('');
  });

  it('with no module ticked disables export and shows the red hint; shelves hide without notes', async () => {
    serve(() => SHELVES);
    await renderAt('/settings', <BackupSettingsPage />);
    await screen.findByTestId('backup-shelves');
    typePassword('backup-password', 'long enough');
    for (const m of ['notes', 'mail', 'ai', 'tasks']) fireEvent.click(screen.getByTestId(`backup-module-${m}`));
    expect(screen.queryByTestId('backup-shelves')).toBeNull();
    expect(screen.getByTestId('backup-nothing').textContent).toBe('Tick at least one item to export');
    expect((screen.getByTestId('backup-export') as HTMLButtonElement).disabled).toBe(true);
  });

  it('shows the server message of a failed export (a JSON body inside the binary answer) and keeps the password', async () => {
    serve((r) => (r.url === '/shelves' ? 'network' : { status: 400, body: jsonBlob({ error: 'NOTHING_TO_EXPORT', message: 'Nothing chosen to export' }) }));
    await renderAt('/settings', <BackupSettingsPage />);
    typePassword('backup-password', 'long enough');
    fireEvent.click(screen.getByTestId('backup-export'));
    expect((await screen.findByTestId('backup-export-error')).textContent).toBe('Nothing chosen to export');
    expect((screen.getByTestId('backup-password') as HTMLInputElement).value).toBe('long enough');
    expect(saved).toHaveLength(0);
  });

  async function chooseAndRestore(confirmed: boolean) {
    vi.spyOn(window, 'confirm').mockReturnValue(confirmed);
    await renderAt('/settings', <BackupSettingsPage />);
    const file = new File(['TAVRINBK...'], 'mine.tavrin', { type: 'application/octet-stream' });
    fireEvent.change(screen.getByTestId('restore-file'), { target: { files: [file] } });
    expect(screen.getByTestId('restore-file-name').textContent).toBe('mine.tavrin');
    typePassword('restore-password', 'backup-pass');
    fireEvent.click(screen.getByTestId('restore-run'));
  }

  it('restores after the merge question, password ahead of the file, and shows the counts', async () => {
    serve((r) =>
      r.url === '/shelves'
        ? SHELVES
        : { status: 200, body: { imported_shelves: 1, imported_notebooks: 2, imported_notes: 9, imported_mail_accounts: 0, imported_mail_messages: 0, imported_task_reports: 0, imported_ai_configs: 0, skipped: 1 } },
    );
    await chooseAndRestore(true);
    const ok = await screen.findByTestId('restore-ok');
    expect(ok.textContent).toBe('Restore complete: 2 notebooks / 9 notes / 1 skipped');
    expect(window.confirm).toHaveBeenCalledWith('Import merges with existing data (same-ID skipped). Continue?');
    const request = seen.find((r) => r.url === '/data/import-encrypted')!;
    expect(request.timeout).toBe(RESTORE_TIMEOUT_MS);
    const form = request.body as FormData;
    expect([...form.keys()]).toEqual(['password', 'file']);
    expect(form.get('password')).toBe('backup-pass');
    expect((form.get('file') as File).name).toBe('mine.tavrin');
    expect(screen.getByTestId('restore-file-name').textContent).toBe('No file chosen');
    expect((screen.getByTestId('restore-password') as HTMLInputElement).value).toBe('');
  });

  it.each([
    [{ status: 400, body: { error: 'INVALID_PASSWORD', message: 'wrong password' } }, 'Wrong password — cannot decrypt the backup'],
    [{ status: 400, body: { error: 'INVALID_BACKUP', message: 'The file is damaged' } }, 'The file is damaged'],
    ['network' as const, 'Network Error'],
  ])('shows the failure of a restore and keeps the inputs (%#)', async (reply, text) => {
    serve((r) => (r.url === '/shelves' ? SHELVES : reply));
    await chooseAndRestore(true);
    expect((await screen.findByTestId('restore-error')).textContent).toBe(text);
    expect(screen.getByTestId('restore-file-name').textContent).toBe('mine.tavrin');
    expect((screen.getByTestId('restore-password') as HTMLInputElement).value).toBe('backup-pass');
  });

  it('sends nothing when the merge question is declined', async () => {
    serve(() => SHELVES);
    await chooseAndRestore(false);
    await waitFor(() => expect(window.confirm).toHaveBeenCalled());
    expect(seen.some((r) => r.url === '/data/import-encrypted')).toBe(false);
    expect(screen.queryByTestId('restore-ok')).toBeNull();
  });
});

describe('server page', () => {
  it('shows the mode, version and addresses without container networks', async () => {
    useServerInfoStore.setState({ info: { ...DEFAULT_SERVER_INFO, deployment_mode: 'local', brand_name: 'Acme', version: '2.4.0', lan_addrs: ['172.17.0.2', '192.168.1.5'] } } as never);
    await renderAt('/settings', <ServerSettingsPage />);
    expect(screen.getByTestId('server-mode-name').textContent).toBe('Local (server)');
    expect(screen.getByTestId('server-mode-tile').style.background).toBe('rgb(38, 34, 32)');
    expect(screen.getByTestId('server-version').textContent).toBe('v2.4.0');
    expect(screen.getByTestId('server-brand').textContent).toBe('Acme');
    expect(screen.getByTestId('server-lan-addrs').textContent).toBe('http://192.168.1.5');
    expect(screen.getByTestId('server-web-addr').textContent).toBe(window.location.origin);
  });

  it('in the desktop shell shows the address of the server the page talks to', async () => {
    window.__TAVRIN_API_BASE__ = 'http://127.0.0.1:38123';
    try {
      await renderAt('/settings', <ServerSettingsPage />);
      expect(screen.getByTestId('server-web-addr').textContent).toBe('http://127.0.0.1:38123');
    } finally {
      delete window.__TAVRIN_API_BASE__;
    }
  });

  it('tells a member to ask the administrator about a known update', async () => {
    useUpdateStore.setState({ status: { current: '2.4.0', latest: '3.0.0', hasUpdate: true, deploy: 'docker', viewerIsAdmin: false } });
    await renderAt('/settings', <ServerSettingsPage />);
    expect(screen.getByTestId('server-update-contact').textContent).toBe('A new version is available — contact your admin to upgrade.');
    expect(screen.queryByTestId('server-check-update')).toBeNull();
  });

  it.each([
    [{ status: 200, body: { current: '2.4.0', latest: '3.0.0', hasUpdate: true, deploy: 'docker', viewerIsAdmin: true } }, 'New version v3.0.0 available'],
    [{ status: 200, body: { current: '2.4.0', latest: '2.4.0', hasUpdate: false, deploy: 'docker', viewerIsAdmin: true } }, 'You are on the latest version'],
    [{ status: 500, body: { message: 'down' } }, 'Update check failed'],
  ])('an administrator checks for updates and sees the outcome for 3 s (%#)', async (reply, text) => {
    useUpdateStore.setState({ status: { current: '2.4.0', hasUpdate: false, deploy: 'docker', viewerIsAdmin: true } });
    serve(() => reply);
    await renderAt('/settings', <ServerSettingsPage />);
    vi.useFakeTimers({ shouldAdvanceTime: true });
    fireEvent.click(screen.getByTestId('server-check-update'));
    expect((await screen.findByTestId('server-check-message')).textContent).toBe(text);
    await act(async () => {
      vi.advanceTimersByTime(3000);
    });
    expect(screen.queryByTestId('server-check-message')).toBeNull();
  });

  it('prefers the stored record: self-hosted shows its address', async () => {
    writeServerConfig({ mode: 'self-hosted', baseUrl: 'https://notes.example.org' });
    await renderAt('/settings', <ServerSettingsPage />);
    expect(screen.getByTestId('server-mode-name').textContent).toBe('Self-hosted server');
    expect(screen.getByTestId('server-service-addr').textContent).toBe('https://notes.example.org');
    expect(screen.queryByTestId('server-web-addr')).toBeNull();
  });

  it('signed out, a chosen mode switches at once', async () => {
    useAuthStore.setState({ user: null });
    const changed = vi.fn();
    window.addEventListener(SERVER_CHANGED_EVENT, changed);
    await renderAt('/settings', <ServerSettingsPage />);
    fireEvent.click(screen.getByTestId('server-switch'));
    fireEvent.click(screen.getByTestId('mode-use-local'));
    expect(changed).toHaveBeenCalledTimes(1);
    expect(readServerConfig()).toEqual({ mode: 'local', baseUrl: '' });
    expect(screen.queryByTestId('switch-server-dialog')).toBeNull();
    window.removeEventListener(SERVER_CHANGED_EVENT, changed);
  });

  it('signed in, offers the backup; export & switch downloads, shows the line, then switches', async () => {
    serve(() => ({ status: 200, body: new Blob(['BK'], { type: 'application/octet-stream' }) }));
    await renderAt('/settings', <ServerSettingsPage />);
    fireEvent.click(screen.getByTestId('server-switch'));
    fireEvent.click(screen.getByTestId('mode-tab-cloud'));
    fireEvent.click(screen.getByTestId('mode-use-cloud'));
    expect(screen.queryByTestId('service-mode-dialog')).toBeNull();
    expect(screen.getByTestId('switch-server-dialog').textContent).toContain('You are about to switch to Tavrin Cloud.');
    const exportButton = screen.getByTestId('switch-export') as HTMLButtonElement;
    fireEvent.change(screen.getByTestId('switch-password'), { target: { value: 'seven77' } });
    expect(exportButton.disabled).toBe(true);
    fireEvent.change(screen.getByTestId('switch-password'), { target: { value: 'eight888' } });
    vi.useFakeTimers({ shouldAdvanceTime: true });
    fireEvent.click(exportButton);
    await screen.findByTestId('switch-exported');
    expect(seen[0]!.body).toEqual({ password: 'eight888' });
    expect(saved.map((s) => s.name)).toEqual([backupFileName()]);
    expect(readServerConfig()).toBeNull();
    await act(async () => {
      vi.advanceTimersByTime(1200);
    });
    expect(readServerConfig()?.mode).toBe('cloud');
    expect(screen.queryByTestId('switch-server-dialog')).toBeNull();
  });

  it('a failed export shows its message and switches nowhere; skip switches without a backup', async () => {
    serve(() => ({ status: 500, body: jsonBlob({ message: 'Disk full' }) }));
    await renderAt('/settings', <ServerSettingsPage />);
    fireEvent.click(screen.getByTestId('server-switch'));
    fireEvent.click(screen.getByTestId('mode-use-local'));
    fireEvent.change(screen.getByTestId('switch-password'), { target: { value: 'eight888' } });
    fireEvent.click(screen.getByTestId('switch-export'));
    expect((await screen.findByTestId('switch-error')).textContent).toBe('Disk full');
    expect(readServerConfig()).toBeNull();
    fireEvent.click(screen.getByTestId('switch-skip'));
    expect(readServerConfig()).toEqual({ mode: 'local', baseUrl: '' });
    expect(saved).toHaveLength(0);
  });
});

describe('settings tabs', () => {
  it.each([
    ['server', 'settings-server'],
    ['data', 'settings-backup'],
  ])('the %s tab shows its page, not the placeholder', async (tab, testId) => {
    serve(() => SHELVES);
    await renderAt('/settings', <SettingsPage />, { tab });
    expect(screen.getByTestId(testId)).toBeTruthy();
    expect(screen.queryByTestId(`settings-pending-${tab}`)).toBeNull();
  });
});
