// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { ERROR_LOG_KEY, type UiErrorEntry, installErrorLog, recordUiError } from './error-log';

const log = (): UiErrorEntry[] => JSON.parse(localStorage.getItem(ERROR_LOG_KEY) ?? '[]') as UiErrorEntry[];

afterEach(() => localStorage.clear());

describe('recordUiError', () => {
  it('counts the same kind and message in a row as one entry', () => {
    recordUiError({ kind: 'error', message: 'boom' }, 1);
    recordUiError({ kind: 'error', message: 'boom' }, 2);
    recordUiError({ kind: 'react', message: 'boom' }, 3);
    recordUiError({ kind: 'react', message: 'boom' }, 4);
    recordUiError({ kind: 'react', message: 'boom' }, 5);
    expect(log().map((e) => [e.kind, e.count, e.ts])).toEqual([
      ['error', 2, 2],
      ['react', 3, 5],
    ]);
  });

  it('keeps the newest 20 entries, oldest first', () => {
    for (let i = 1; i <= 21; i += 1) recordUiError({ kind: 'error', message: `e${i}` }, i);
    const entries = log();
    expect(entries).toHaveLength(20);
    expect(entries[0]?.message).toBe('e2');
    expect(entries[19]?.message).toBe('e21');
  });

  it('cuts texts to 4000 characters and fills a missing message', () => {
    recordUiError({ kind: 'react', stack: 'x'.repeat(10_000), componentStack: 'y'.repeat(5000) });
    const [entry] = log();
    expect(entry?.message).toBe('(no message)');
    expect(entry?.stack).toBe('x'.repeat(4000));
    expect(entry?.componentStack).toHaveLength(4000);
    expect(entry?.href).toBe(window.location.href);
    expect(entry && 'count' in entry).toBe(false);
  });

  it.each([
    ['not JSON', '{oops'],
    ['not an array', '{"a":1}'],
  ])('starts afresh over a value that is %s', (_name, stored) => {
    localStorage.setItem(ERROR_LOG_KEY, stored);
    recordUiError({ kind: 'error', message: 'one' });
    expect(log().map((e) => e.message)).toEqual(['one']);
  });

  it('records uncaught errors and rejections from the window', () => {
    installErrorLog(window);
    const error = new Error('thrown');
    window.dispatchEvent(new ErrorEvent('error', { message: '', error }));
    const rejection = new Event('unhandledrejection') as PromiseRejectionEvent;
    Object.defineProperty(rejection, 'reason', { value: 'plain reason' });
    window.dispatchEvent(rejection);
    const entries = log();
    expect(entries.map((e) => [e.kind, e.message])).toEqual([
      ['error', 'thrown'],
      ['unhandledrejection', 'plain reason'],
    ]);
    expect(entries[0]?.stack).toContain('thrown');
  });
});
