// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { systemApi } from '../../../core/api';
import type { DesktopBridge, EventCallback } from '../../../core/host/desktop-bridge';
import { renderAt } from '../../auth/test-support';
import { SettingsPage } from '../index';
import { StorageSettingsPage } from './StorageSettingsPage';
import { formatBytes, parseBreakdown, progressPercent } from './format';

/** A shell bridge whose commands, dialogs and events the test drives. */
function fakeShell(options: {
  result?: 'success' | 'failed' | null | Error;
  mode?: string | Error;
  dir?: string | Error;
  pick?: string | string[] | null;
  confirm?: boolean;
  migrate?: Error | null;
} = {}) {
  const calls: { cmd: string; args?: unknown }[] = [];
  const listeners = new Map<string, Set<EventCallback>>();
  const answer = (value: unknown) => (value instanceof Error ? Promise.reject(value.message) : Promise.resolve(value));
  let kept: 'success' | 'failed' | null | Error = options.result ?? null;
  const bridge = {
    invoke: vi.fn((cmd: string, args?: unknown) => {
      calls.push({ cmd, args });
      switch (cmd) {
        case 'take_migrate_result': {
          const value = kept;
          if (!(value instanceof Error)) kept = null; // read once, then forgotten
          return answer(value);
        }
        case 'get_storage_mode':
          return answer(options.mode ?? 'local');
        case 'get_current_data_dir':
          return answer(options.dir ?? '/home/u/.local/share/com.tavrin.desktop');
        case 'migrate_data_dir':
          return answer(options.migrate ?? null);
        default:
          return Promise.reject(`Command ${cmd} not found`);
      }
    }),
    event: {
      listen: vi.fn(async (name: string, cb: EventCallback) => {
        const set = listeners.get(name) ?? new Set();
        set.add(cb);
        listeners.set(name, set);
        return () => set.delete(cb);
      }),
    },
    dialog: {
      open: vi.fn(async (_options?: unknown) => (options.pick === undefined ? '/mnt/new' : options.pick)),
      confirm: vi.fn(async (_text: string) => options.confirm ?? true),
    },
  };
  window.__TAVRIN_DESKTOP__ = bridge as unknown as DesktopBridge;
  const emit = (name: string, payload: unknown): void => {
    act(() => {
      for (const cb of listeners.get(name) ?? []) cb({ event: name, payload });
    });
  };
  const listening = (name: string): number => listeners.get(name)?.size ?? 0;
  return { bridge, calls, emit, listening };
}

const BREAKDOWN = {
  total_bytes: 4 * 1024 * 1024,
  categories: [
    { key: 'notes', bytes: 3 * 1024 * 1024 },
    { key: 'attachments', bytes: 1024 * 1024 },
    { key: 'tasks', bytes: 0 },
    { key: 'weather', bytes: 999 },
  ],
};

beforeEach(() => {
  vi.spyOn(systemApi, 'storageBreakdown').mockResolvedValue(BREAKDOWN as never);
});
afterEach(() => {
  cleanup();
  delete window.__TAVRIN_DESKTOP__;
  vi.restoreAllMocks();
});

const text = (id: string): string => screen.getByTestId(id).textContent ?? '';

describe('byte and progress figures', () => {
  it.each<[number, string]>([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1024 * 1024 - 1, '1024.0 KB'],
    [5.25 * 1024 * 1024, '5.3 MB'],
    [1024 ** 3, '1.00 GB'],
    [3.5 * 1024 ** 4, '3584.00 GB'],
    [-5, '0 B'],
    [Number.NaN, '0 B'],
  ])('formatBytes(%s) = %s', (bytes, shown) => {
    expect(formatBytes(bytes)).toBe(shown);
  });

  it.each<[unknown, number]>([
    [{ copied: 50, total: 200 }, 25],
    [{ copied: 199, total: 200 }, 99],
    [{ copied: 200, total: 200 }, 100],
    [{ copied: 10, total: 0 }, 0],
    [{ copied: 10 }, 0],
    [null, 0],
    [{ copied: 'x', total: 10 }, 0],
    [{ copied: 30, total: 20 }, 100],
  ])('progress of %j is %s%%', (payload, pct) => {
    expect(progressPercent(payload)).toBe(pct);
  });

  it('drops unknown categories and counts missing known ones as 0 bytes', () => {
    const parsed = parseBreakdown(BREAKDOWN);
    expect(parsed.total).toBe(4 * 1024 * 1024);
    expect(parsed.bytes).toEqual({ notes: 3 * 1024 * 1024, mail: 0, attachments: 1024 * 1024, tasks: 0, ai: 0, other: 0 });
    expect(parseBreakdown(null)).toEqual({ total: 0, bytes: { notes: 0, mail: 0, attachments: 0, tasks: 0, ai: 0, other: 0 } });
  });
});

describe('usage card', () => {
  it('shows the total, one segment per used category and each share', async () => {
    await renderAt('/settings', <StorageSettingsPage />);
    await waitFor(() => expect(text('storage-total-number')).toBe('4.0'));
    expect(text('storage-total-unit')).toBe('MB used');
    expect(screen.getByTestId('storage-donut').dataset.segments).toBe('2');
    expect(text('storage-cat-notes')).toContain('Notes (inline images)');
    expect(text('storage-pct-notes')).toBe('75%');
    expect(text('storage-bytes-notes')).toBe('3.0 MB');
    expect(text('storage-pct-attachments')).toBe('25%');
    expect(text('storage-pct-mail')).toBe('0%');
    expect(text('storage-bytes-mail')).toBe('0 B');
    expect(screen.queryByText(/weather/)).toBeNull();
  });

  it('a total of 0 draws the grey ring, 0 B used and "—" as every share', async () => {
    vi.mocked(systemApi.storageBreakdown).mockResolvedValue({ total_bytes: 0, categories: [] } as never);
    await renderAt('/settings', <StorageSettingsPage />);
    await waitFor(() => expect(text('storage-total-number')).toBe('0'));
    expect(text('storage-total-unit')).toBe('B used');
    expect(screen.getByTestId('storage-donut').dataset.segments).toBe('0');
    for (const key of ['notes', 'mail', 'attachments', 'tasks', 'ai', 'other']) expect(text(`storage-pct-${key}`)).toBe('—');
  });

  it('a failed request leaves "—" and 0-byte lines; outside the shell no desktop block and no command', async () => {
    vi.mocked(systemApi.storageBreakdown).mockRejectedValue(new Error('offline'));
    await renderAt('/settings', <StorageSettingsPage />);
    await waitFor(() => expect(systemApi.storageBreakdown).toHaveBeenCalled());
    expect(text('storage-total-number')).toBe('—');
    expect(screen.queryByTestId('storage-total-unit')).toBeNull();
    expect(text('storage-bytes-other')).toBe('0 B');
    expect(screen.queryByTestId('storage-change-dir')).toBeNull();
    expect(screen.queryByText(/Current data directory/)).toBeNull();
  });

  it('is the storage tab of the settings window', async () => {
    await renderAt('/settings', <SettingsPage />, { tab: 'storage' });
    expect(screen.getByTestId('settings-storage')).toBeTruthy();
    expect(screen.queryByTestId('settings-pending-storage')).toBeNull();
  });
});

describe('desktop blocks', () => {
  it.each<[string, Parameters<typeof fakeShell>[0], string | null, string, string | null]>([
    ['after a successful move', { result: 'success', mode: 'local', dir: '/data/new' }, 'Local folder', '/data/new', 'Migration successful — switched to the new directory.'],
    ['after a failed move', { result: 'failed', mode: 'icloud', dir: '/data/old' }, 'iCloud synced folder', '/data/old',
      'Failed to read new directory; reverted to original data. Please re-select a directory or try again.'],
    ['with no move to report', { result: null, mode: 'something-else', dir: '/d' }, 'Local folder', '/d', null],
    ['when the outcome cannot be read', { result: new Error('boom'), dir: '/d' }, 'Local folder', '/d', null],
    ['when the mode cannot be read (nothing after it is read)', { mode: new Error('no') }, null, '—', null],
    ['when the directory cannot be read', { mode: 'local', dir: new Error('no') }, 'Local folder', '—', null],
  ])('opening %s', async (_name, shell, modeText, dirText, notice) => {
    const { calls } = fakeShell(shell);
    await renderAt('/settings', <StorageSettingsPage />);
    await waitFor(() => expect(calls.length).toBeGreaterThanOrEqual(2));
    await waitFor(() => expect(text('storage-data-dir')).toBe(dirText));
    if (modeText) expect(text('storage-mode')).toBe(modeText);
    else expect(screen.queryByTestId('storage-mode')).toBeNull();
    if (notice) expect(screen.getByText(notice)).toBeTruthy();
    else expect(screen.queryByTestId(/storage-outcome-/)).toBeNull();
    expect(screen.getByText(/Switching iCloud \/ local storage is being rebuilt/)).toBeTruthy();
    // The outcome is read before anything else.
    expect(calls[0]?.cmd).toBe('take_migrate_result');
    expect(calls.map((c) => c.cmd)).not.toContain('migrate_data_dir');
  });

  it('shows the outcome only on the first opening after the move', async () => {
    fakeShell({ result: 'success' });
    await renderAt('/settings', <StorageSettingsPage />);
    await screen.findByTestId('storage-outcome-ok');
    cleanup();
    await renderAt('/settings', <StorageSettingsPage />);
    await waitFor(() => expect(text('storage-data-dir')).not.toBe('—'));
    expect(screen.queryByTestId('storage-outcome-ok')).toBeNull();
  });
});

describe('moving the data directory', () => {
  it.each<[string, Parameters<typeof fakeShell>[0], { newDir: string; mode: string } | null]>([
    ['OK copies the data ("auto")', { pick: '/mnt/new', confirm: true }, { newDir: '/mnt/new', mode: 'auto' }],
    ['Cancel switches to the directory as it is ("repoint"), not nothing', { pick: '/mnt/copy', confirm: false }, { newDir: '/mnt/copy', mode: 'repoint' }],
    ['a picker answering a list takes its only entry', { pick: ['/mnt/list'], confirm: true }, { newDir: '/mnt/list', mode: 'auto' }],
    ['no choice in the picker ends it', { pick: null }, null],
    ['an empty list ends it', { pick: [] }, null],
  ])('%s', async (_name, shell, expected) => {
    const { bridge, calls } = fakeShell(shell);
    await renderAt('/settings', <StorageSettingsPage />);
    await waitFor(() => expect(text('storage-data-dir')).not.toBe('—'));
    fireEvent.click(screen.getByTestId('storage-change-dir'));
    await waitFor(() => expect(bridge.dialog.open).toHaveBeenCalledWith({ directory: true, multiple: false, title: 'Choose new directory' }));
    if (expected) {
      await waitFor(() => expect(calls.find((c) => c.cmd === 'migrate_data_dir')?.args).toEqual(expected));
      const question = bridge.dialog.confirm.mock.calls[0]?.[0] ?? '';
      expect(question.split('\n')[2]).toMatch(/^OK = \S/);
      expect(question.split('\n')[5]).toMatch(/^Cancel = \S/);
      expect(question.split('\n')[6]).toMatch(/^ {3}\S/);
      expect(text('storage-change-dir')).toBe('Migrating… 0%');
      expect((screen.getByTestId('storage-change-dir') as HTMLButtonElement).disabled).toBe(true);
    } else {
      await act(async () => undefined);
      expect(bridge.dialog.confirm).not.toHaveBeenCalled();
      expect(calls.map((c) => c.cmd)).not.toContain('migrate_data_dir');
      expect((screen.getByTestId('storage-change-dir') as HTMLButtonElement).disabled).toBe(false);
    }
  });

  it('a refused move re-enables the button and says why', async () => {
    fakeShell({ migrate: new Error('MIGRATE_BUSY: 已有迁移正在进行') });
    await renderAt('/settings', <StorageSettingsPage />);
    await waitFor(() => expect(text('storage-data-dir')).not.toBe('—'));
    fireEvent.click(screen.getByTestId('storage-change-dir'));
    await screen.findByText('Migration failed: MIGRATE_BUSY: 已有迁移正在进行');
    expect(text('storage-change-dir')).toBe('Change location…');
    expect((screen.getByTestId('storage-change-dir') as HTMLButtonElement).disabled).toBe(false);
  });

  it('a question that cannot be asked starts no move', async () => {
    const { bridge, calls } = fakeShell();
    bridge.dialog.confirm.mockRejectedValue('no dialog');
    await renderAt('/settings', <StorageSettingsPage />);
    await waitFor(() => expect(text('storage-data-dir')).not.toBe('—'));
    fireEvent.click(screen.getByTestId('storage-change-dir'));
    await screen.findByText('Migration failed: no dialog');
    expect(calls.map((c) => c.cmd)).not.toContain('migrate_data_dir');
  });

  it.each<[string, [string, unknown][], string, boolean, string | null]>([
    ['progress events move the figure', [['migrate-progress', { copied: 1, total: 4 }], ['migrate-progress', { copied: 3, total: 4 }]], 'Migrating… 75%', true, null],
    ['a total of 0 shows 0%', [['migrate-progress', { copied: 5, total: 0 }]], 'Migrating… 0%', true, null],
    ['an error clears the progress and says why', [['migrate-progress', { copied: 1, total: 2 }], ['migrate-error', 'disk full']], 'Change location…', false, 'Migration failed: disk full'],
  ])('%s', async (_name, events, button, disabled, notice) => {
    const { emit, listening } = fakeShell();
    await renderAt('/settings', <StorageSettingsPage />);
    await waitFor(() => expect(listening('migrate-progress') + listening('migrate-error')).toBe(2));
    fireEvent.click(screen.getByTestId('storage-change-dir'));
    await waitFor(() => expect(text('storage-change-dir')).toBe('Migrating… 0%'));
    for (const [name, payload] of events) emit(name, payload);
    expect(text('storage-change-dir')).toBe(button);
    expect((screen.getByTestId('storage-change-dir') as HTMLButtonElement).disabled).toBe(disabled);
    if (notice) expect(screen.getByText(notice)).toBeTruthy();
    else expect(screen.queryByTestId(/storage-outcome-/)).toBeNull();
  });

  it('leaving the page stops listening', async () => {
    const { listening } = fakeShell();
    const view = await renderAt('/settings', <StorageSettingsPage />);
    await waitFor(() => expect(listening('migrate-progress')).toBe(1));
    expect(listening('migrate-error')).toBe(1);
    view.unmount();
    expect(listening('migrate-progress')).toBe(0);
    expect(listening('migrate-error')).toBe(0);
  });
});
