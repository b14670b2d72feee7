import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createSaveInFlightCounter } from './counter';
import { createDebounced, createThrottled } from './timing';

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('createDebounced', () => {
  it('runs once, the delay after the last call', () => {
    const action = vi.fn();
    const debounced = createDebounced(5000, action);
    debounced.schedule();
    vi.advanceTimersByTime(4000);
    debounced.schedule();
    vi.advanceTimersByTime(4999);
    expect(action).not.toHaveBeenCalled();
    expect(debounced.pending()).toBe(true);
    vi.advanceTimersByTime(1);
    expect(action).toHaveBeenCalledTimes(1);
    expect(debounced.pending()).toBe(false);
  });

  it('cancel and flush', () => {
    const action = vi.fn();
    const debounced = createDebounced(300, action);
    debounced.schedule();
    debounced.cancel();
    vi.advanceTimersByTime(1000);
    expect(action).not.toHaveBeenCalled();
    debounced.schedule();
    debounced.flush();
    expect(action).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1000);
    expect(action).toHaveBeenCalledTimes(1);
  });
});

describe('createThrottled', () => {
  it('runs at once, then at most once per interval, keeping the last call', () => {
    const action = vi.fn();
    const throttled = createThrottled(1500, action);
    throttled.call();
    expect(action).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(100);
    throttled.call();
    throttled.call();
    expect(action).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1399);
    expect(action).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1);
    expect(action).toHaveBeenCalledTimes(2);
    vi.advanceTimersByTime(5000);
    expect(action).toHaveBeenCalledTimes(2);
  });

  it('a cancelled trailing call does not run', () => {
    const action = vi.fn();
    const throttled = createThrottled(1500, action);
    throttled.call();
    throttled.call();
    throttled.cancel();
    vi.advanceTimersByTime(5000);
    expect(action).toHaveBeenCalledTimes(1);
  });
});

describe('createSaveInFlightCounter', () => {
  it('counts nested runs and never goes below zero', () => {
    const counter = createSaveInFlightCounter();
    expect(counter.any()).toBe(false);
    counter.begin();
    counter.begin();
    counter.end();
    expect(counter.any()).toBe(true);
    counter.end();
    counter.end();
    expect(counter.any()).toBe(false);
    counter.begin();
    expect(counter.any()).toBe(true);
  });
});
