// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { TOAST_MS, TOAST_WITH_ACTION_MS, toast, useToastStore } from './toast';
import { ToastHost } from './ToastHost';

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  cleanup();
  for (const t of useToastStore.getState().toasts) useToastStore.getState().dismiss(t.id);
  vi.useRealTimers();
});

const messages = () => useToastStore.getState().toasts.map((t) => t.message);

describe('toast store', () => {
  it('queues toasts in order, each expiring on its own timer', () => {
    toast.success('one');
    vi.advanceTimersByTime(1000);
    toast.error('two');
    toast.info('three', { label: 'Undo', run: () => {} });
    expect(useToastStore.getState().toasts.map((t) => [t.message, t.kind])).toEqual([
      ['one', 'success'],
      ['two', 'error'],
      ['three', 'info'],
    ]);
    vi.advanceTimersByTime(TOAST_MS - 1000 - 1);
    expect(messages()).toEqual(['one', 'two', 'three']);
    vi.advanceTimersByTime(1);
    expect(messages()).toEqual(['two', 'three']);
    vi.advanceTimersByTime(1000);
    expect(messages()).toEqual(['three']);
    // 'three' was shown at 1000 ms; the clock is now at TOAST_MS + 1000.
    vi.advanceTimersByTime(TOAST_WITH_ACTION_MS - TOAST_MS - 1);
    expect(messages()).toEqual(['three']);
    vi.advanceTimersByTime(1);
    expect(messages()).toEqual([]);
  });

  it('gives each toast an id of time and five base-36 characters', () => {
    const ids = [toast.info('a'), toast.info('b'), toast.info('c')];
    for (const id of ids) expect(id).toMatch(/^\d+-[0-9a-z]{5}$/);
    expect(new Set(ids).size).toBe(3);
  });

  it('stops the timer of a toast dismissed early', () => {
    const first = toast.info('first');
    useToastStore.getState().dismiss(first);
    const second = toast.info('second');
    vi.advanceTimersByTime(TOAST_MS - 1);
    expect(useToastStore.getState().toasts.map((t) => t.id)).toEqual([second]);
  });
});

describe('ToastHost', () => {
  it('renders nothing without toasts', () => {
    const { container } = render(<ToastHost />);
    expect(container.innerHTML).toBe('');
  });

  it('shows a message with markup as text, never as markup', () => {
    render(<ToastHost />);
    act(() => {
      toast.error('<img src=x onerror="window.__pwned=1">');
    });
    expect(screen.getByRole('alert').textContent).toContain('<img src=x onerror="window.__pwned=1">');
    expect(document.querySelector('img')).toBeNull();
  });

  it('removes a toast at once on click', () => {
    render(<ToastHost />);
    act(() => {
      toast.success('saved');
    });
    fireEvent.click(screen.getByText('saved'));
    expect(screen.queryByText('saved')).toBeNull();
    expect(messages()).toEqual([]);
  });

  it('runs the action once and removes the toast', () => {
    const run = vi.fn();
    render(<ToastHost />);
    act(() => {
      toast.info('Note deleted', { label: 'Undo', run });
    });
    const button = screen.getByRole('button', { name: 'Undo' });
    fireEvent.click(button);
    fireEvent.click(button);
    expect(run).toHaveBeenCalledTimes(1);
    expect(screen.queryByText('Note deleted')).toBeNull();
  });

  it('keeps other toasts when an action throws', () => {
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    render(<ToastHost />);
    act(() => {
      toast.info('a', { label: 'Go', run: () => { throw new Error('boom'); } });
      toast.info('b');
    });
    fireEvent.click(screen.getByRole('button', { name: 'Go' }));
    expect(messages()).toEqual(['b']);
    expect(spy).toHaveBeenCalled();
    spy.mockRestore();
  });
});
