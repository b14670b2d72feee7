// @vitest-environment jsdom
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { currentSaveStatus, emitManualSave, emitSaveStatus, MANUAL_SAVE_EVENT, onSaveStatus, SAVE_EVENT, type SaveStatusDetail } from './save-status';

let seen: SaveStatusDetail[];
let stop: () => void;

beforeEach(() => {
  vi.useFakeTimers();
  seen = [];
  stop = onSaveStatus((detail) => seen.push(detail));
});

afterEach(() => {
  stop();
  vi.useRealTimers();
});

it('publishes each status as a window event; "saved" falls back to "idle" after 1500 ms', () => {
  emitSaveStatus('saving');
  emitSaveStatus('saved');
  vi.advanceTimersByTime(1499);
  expect(seen).toEqual([{ state: 'saving' }, { state: 'saved' }]);
  vi.advanceTimersByTime(1);
  expect(seen.at(-1)).toEqual({ state: 'idle' });
  expect(currentSaveStatus()).toEqual({ state: 'idle' });
});

it('a newer status cancels the fall-back to "idle"', () => {
  emitSaveStatus('saved');
  emitSaveStatus('error', 'boom');
  vi.advanceTimersByTime(5000);
  expect(seen).toEqual([{ state: 'saved' }, { state: 'error', error: 'boom' }]);
});

it('uses the page-wide event names', () => {
  const raw = vi.fn();
  window.addEventListener(SAVE_EVENT, raw);
  const manual = vi.fn();
  window.addEventListener(MANUAL_SAVE_EVENT, manual);
  emitSaveStatus('dirty');
  emitManualSave();
  expect((raw.mock.calls[0]?.[0] as CustomEvent).detail).toEqual({ state: 'dirty' });
  expect(manual).toHaveBeenCalledTimes(1);
  window.removeEventListener(SAVE_EVENT, raw);
  window.removeEventListener(MANUAL_SAVE_EVENT, manual);
});
