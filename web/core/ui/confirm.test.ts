// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { DesktopBridge } from '../host/desktop-bridge';
import { confirmAction, runConfirmed, showNotice } from './confirm';

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function installDialog(dialog: Partial<DesktopBridge['dialog']>) {
  window.__TAVRIN_DESKTOP__ = { dialog } as unknown as DesktopBridge;
}

const flush = () => new Promise((r) => setTimeout(r, 0));

afterEach(() => {
  delete window.__TAVRIN_DESKTOP__;
  vi.restoreAllMocks();
});

describe('confirmation in the page', () => {
  it.each<[string, () => unknown, boolean]>([
    ['OK', () => true, true],
    ['Cancel', () => false, false],
    ['a promise of OK (platform answering later)', () => Promise.resolve(true), true],
    ['a promise of Cancel', () => Promise.resolve(false), false],
    ['a truthy non-answer', () => 'yes', false],
    ['a promise that fails', () => Promise.reject(new Error('gone')), false],
    ['an exception', () => { throw new Error('blocked'); }, false],
  ])('%s', async (_what, answer, expected) => {
    vi.spyOn(window, 'confirm').mockImplementation(answer as () => boolean);
    const action = vi.fn();
    await expect(runConfirmed('Delete the note?', action)).resolves.toBe(expected);
    expect(window.confirm).toHaveBeenCalledWith('Delete the note?');
    expect(action).toHaveBeenCalledTimes(expected ? 1 : 0);
  });
});

describe('confirmation in the desktop shell', () => {
  it.each([
    [true, 1],
    [false, 0],
  ])('waits for the late answer %s before deciding', async (answer, runs) => {
    const pending = deferred<boolean>();
    const confirm = vi.fn(() => pending.promise);
    installDialog({ confirm });
    const pageConfirm = vi.spyOn(window, 'confirm');
    const action = vi.fn();
    const done = runConfirmed('Empty the trash?', action);
    await flush();
    expect(confirm).toHaveBeenCalledWith('Empty the trash?');
    expect(action).not.toHaveBeenCalled();
    pending.resolve(answer);
    await expect(done).resolves.toBe(answer);
    expect(action).toHaveBeenCalledTimes(runs);
    expect(pageConfirm).not.toHaveBeenCalled();
  });

  it('asks in the page when the shell dialog fails, and takes only that OK', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    installDialog({ confirm: () => Promise.reject(new Error('dialog service down')) });
    const pageConfirm = vi.spyOn(window, 'confirm').mockReturnValue(false);
    await expect(confirmAction('Delete?')).resolves.toBe(false);
    expect(pageConfirm).toHaveBeenCalledWith('Delete?');
  });
});

describe('plain notices', () => {
  it('use the shell message box when present, else the page alert', async () => {
    const message = vi.fn(() => Promise.resolve());
    installDialog({ message });
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    showNotice('Saved elsewhere');
    expect(message).toHaveBeenCalledWith('Saved elsewhere');
    expect(alert).not.toHaveBeenCalled();
    delete window.__TAVRIN_DESKTOP__;
    showNotice('Plain');
    expect(alert).toHaveBeenCalledWith('Plain');
  });
});
