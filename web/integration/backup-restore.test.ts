// The backup page against two real stand-in servers over HTTP: an account on the first server
// exports an encrypted backup through the page, a second account on the second server restores the
// downloaded file through the same page; the counts show and the notes are there. A wrong password
// shows its text and stores nothing.
import { cleanup, fireEvent, screen } from '@testing-library/react';
import { createElement } from 'react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { authApi } from '../core/api/clients/auth';
import { notebookApi, shelfApi } from '../core/api/clients/library';
import { noteApi } from '../core/api/clients/notes';
import { clearTokens, setTokens } from '../core/api/tokens';
import { readBlobBytes } from '../core/uploads/hash';
import { renderAt } from '../features/auth/test-support';
import { BackupSettingsPage, backupFileName } from '../features/settings/backup';
import { uniqueName } from './session';
import { type StandInServer, startStandInServer } from './stand-in-server';

let first: StandInServer;
let second: StandInServer;
const PASSWORD = 'correct horse battery';

beforeAll(async () => {
  [first, second] = await Promise.all([startStandInServer({ TAVRIN_WEB_DIST: '' }), startStandInServer({ TAVRIN_WEB_DIST: '' })]);
});
afterAll(async () => {
  await Promise.all([first?.stop(), second?.stop()]);
});

let downloads: { name: string; blob: Blob }[] = [];
beforeEach(() => {
  localStorage.clear();
  clearTokens();
  downloads = [];
  const blobs = new Map<string, Blob>();
  let n = 0;
  URL.createObjectURL = vi.fn((blob: Blob) => {
    const url = `blob:it/${++n}`;
    blobs.set(url, blob);
    return url;
  }) as never;
  URL.revokeObjectURL = vi.fn() as never;
  // The link click is where the browser (or the shell's save dialog) takes the file.
  vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
    downloads.push({ name: this.download, blob: blobs.get(this.href)! });
  });
  vi.spyOn(window, 'confirm').mockReturnValue(true);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

async function signUpOn(server: StandInServer, prefix: string) {
  window.__TAVRIN_API_BASE__ = server.origin;
  clearTokens();
  const answer = await authApi.register({ username: uniqueName(prefix), password: 'account-pass-1', language: 'en-US' });
  setTokens(answer.access_token, answer.refresh_token);
}

const titlesOf = async () => (await noteApi.list<{ title: string }>({ per_page: 500 })).items.map((n) => n.title).sort();

async function restoreThroughPage(file: File, password: string) {
  await renderAt('/settings', createElement(BackupSettingsPage));
  fireEvent.change(screen.getByTestId('restore-file'), { target: { files: [file] } });
  fireEvent.change(screen.getByTestId('restore-password'), { target: { value: password } });
  fireEvent.click(screen.getByTestId('restore-run'));
  return screen.findByTestId(/^restore-(ok|error)$/, undefined, { timeout: 20_000 });
}

describe('encrypted backup between two servers', () => {
  it('exports from one account and restores into another account on another server', async () => {
    await signUpOn(first, 'exporter');
    const shelf = String((await shelfApi.create<{ id: string }>({ name: 'Travel' })).id);
    const notebook = String((await notebookApi.create<{ id: string }>({ shelf_id: shelf, name: 'Trips', parent_id: null })).id);
    await noteApi.create({ notebook_id: notebook, title: 'Lisbon plan', content: '' });
    await noteApi.create({ notebook_id: notebook, title: 'Packing list', content: '' });
    const notebooksOnFirst = (await notebookApi.list()).length;
    const titlesOnFirst = await titlesOf();
    expect(titlesOnFirst).toEqual(expect.arrayContaining(['Lisbon plan', 'Packing list']));

    await renderAt('/settings', createElement(BackupSettingsPage));
    fireEvent.change(screen.getByTestId('backup-password'), { target: { value: PASSWORD } });
    fireEvent.click(screen.getByTestId('backup-export'));
    await screen.findByTestId('backup-export-ok', undefined, { timeout: 20_000 });
    expect(downloads).toHaveLength(1);
    expect(downloads[0]!.name).toBe(backupFileName());
    const bytes = new Uint8Array(await readBlobBytes(downloads[0]!.blob));
    expect(new TextDecoder().decode(bytes.slice(0, 8))).toBe('TAVRINBK');
    const file = new File([bytes], downloads[0]!.name, { type: 'application/octet-stream' });
    cleanup();

    await signUpOn(second, 'restorer');
    const before = await titlesOf();
    const wrong = await restoreThroughPage(file, 'not the password');
    expect(wrong.getAttribute('data-testid')).toBe('restore-error');
    expect(wrong.textContent).toBe('Wrong password — cannot decrypt the backup');
    expect(await titlesOf()).toEqual(before);
    cleanup();

    // Cut short on the way: refused whole, nothing stored.
    const cut = await restoreThroughPage(new File([bytes.slice(0, bytes.length - 16)], file.name), PASSWORD);
    expect(cut.getAttribute('data-testid')).toBe('restore-error');
    expect(cut.textContent).not.toMatch(/^(|Wrong password — cannot decrypt the backup|Something went wrong)$/);
    expect(await titlesOf()).toEqual(before);
    cleanup();

    const done = await restoreThroughPage(file, PASSWORD);
    expect(done.getAttribute('data-testid')).toBe('restore-ok');
    expect(done.textContent).toBe(`Restore complete: ${notebooksOnFirst} notebooks / ${titlesOnFirst.length} notes`);
    expect(await titlesOf()).toEqual([...before, ...titlesOnFirst].sort());
    expect((await notebookApi.list<{ name: string }>()).map((n) => n.name)).toContain('Trips');
  });

  it('refuses a damaged file with the server message', async () => {
    await signUpOn(second, 'damaged');
    const result = await restoreThroughPage(new File([new TextEncoder().encode('TAVRINBK this is not a backup')], 'bad.tavrin'), PASSWORD);
    expect(result.getAttribute('data-testid')).toBe('restore-error');
    expect(result.textContent).toBe('This file is not a Tavrin backup');
  });
});
