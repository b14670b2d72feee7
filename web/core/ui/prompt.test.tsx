// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { promptText, usePromptStore } from './prompt';
import { PromptDialogHost } from './PromptDialogHost';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

/** Mounts the host and opens a prompt; resolves once the dialog shows. */
async function open(title: string, defaultValue?: string, options?: Parameters<typeof promptText>[2]) {
  render(<PromptDialogHost />);
  let answer!: Promise<string | null>;
  act(() => {
    answer = promptText(title, defaultValue, options);
  });
  const input = await screen.findByRole('textbox');
  return { answer, input: input as HTMLInputElement };
}

describe('promptText with a host', () => {
  it('prefills the default value, focuses and selects it shortly after opening', async () => {
    vi.useFakeTimers();
    render(<PromptDialogHost />);
    act(() => {
      void promptText('Rename', 'Old name');
    });
    const input = screen.getByRole('textbox') as HTMLInputElement;
    expect(screen.getByRole('dialog').textContent).toContain('Rename');
    expect(input.value).toBe('Old name');
    expect(document.activeElement).not.toBe(input);
    act(() => {
      vi.advanceTimersByTime(50);
    });
    expect(document.activeElement).toBe(input);
    expect([input.selectionStart, input.selectionEnd]).toEqual([0, 'Old name'.length]);
  });

  it.each<[string, string, (user: ReturnType<typeof userEvent.setup>) => Promise<void>, string | null]>([
    ['Enter gives the trimmed text', '  New  ', (u) => u.keyboard('{Enter}'), 'New'],
    ['OK gives the trimmed text', 'Link ', (u) => u.click(screen.getByRole('button', { name: '确定' })), 'Link'],
    ['only spaces give none', '   ', (u) => u.keyboard('{Enter}'), null],
    ['Escape gives none', 'typed', (u) => u.keyboard('{Escape}'), null],
    ['Cancel gives none', 'typed', (u) => u.click(screen.getByRole('button', { name: '取消' })), null],
    ['a click outside the panel gives none', 'typed', (u) => u.click(screen.getByTestId('prompt-layer')), null],
  ])('%s', async (_what, typed, finish, expected) => {
    const user = userEvent.setup();
    const { answer, input } = await open('Name', 'x');
    await user.clear(input);
    await user.type(input, typed);
    await finish(user);
    await expect(answer).resolves.toBe(expected);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it.each<[string, string, (user: ReturnType<typeof userEvent.setup>) => Promise<void>, string | null]>([
    ['an emptied field gives ""', '', (u) => u.keyboard('{Enter}'), ''],
    ['only spaces give ""', '   ', (u) => u.keyboard('{Enter}'), ''],
    ['text is still trimmed', ' a ', (u) => u.keyboard('{Enter}'), 'a'],
    ['Escape still gives none', '', (u) => u.keyboard('{Escape}'), null],
  ])('with allowEmpty: %s', async (_what, typed, finish, expected) => {
    const user = userEvent.setup();
    const { answer, input } = await open('Link', 'https://x.example', { allowEmpty: true });
    await user.clear(input);
    if (typed) await user.type(input, typed);
    await finish(user);
    await expect(answer).resolves.toBe(expected);
  });

  it('does not close on a click inside the panel', async () => {
    const user = userEvent.setup();
    const { input } = await open('Name', 'x');
    await user.click(screen.getByRole('dialog'));
    expect(screen.getByRole('dialog')).toBeTruthy();
    expect(input.value).toBe('x');
  });

  it('keeps what was typed when the check refuses it, and shows the reason', async () => {
    const user = userEvent.setup();
    const validate = (text: string) => (/^https?:\/\//.test(text) ? null : 'Enter an http(s) address');
    const { answer, input } = await open('Link address', '', { validate });
    await user.type(input, 'javascript:alert(1)');
    await user.keyboard('{Enter}');
    expect(screen.getByRole('alert').textContent).toBe('Enter an http(s) address');
    expect(input.value).toBe('javascript:alert(1)');
    expect(input.getAttribute('aria-invalid')).toBe('true');
    await user.clear(input);
    await user.type(input, 'https://example.test');
    expect(screen.queryByRole('alert')).toBeNull();
    await user.keyboard('{Enter}');
    await expect(answer).resolves.toBe('https://example.test');
  });

  it('does not submit on the Enter that ends an input-method composition', async () => {
    const { answer, input } = await open('Name', '笔记');
    fireEvent.keyDown(input, { key: 'Enter', isComposing: true });
    expect(screen.getByRole('dialog')).toBeTruthy();
    fireEvent.keyDown(input, { key: 'Enter' });
    await expect(answer).resolves.toBe('笔记');
  });

  it('shows one request at a time, each starting from its own default', async () => {
    const user = userEvent.setup();
    render(<PromptDialogHost />);
    let first!: Promise<string | null>;
    let second!: Promise<string | null>;
    act(() => {
      first = promptText('First', 'a');
      second = promptText('Second', 'b');
    });
    expect(screen.getAllByRole('dialog')).toHaveLength(1);
    expect(screen.getByRole('dialog').textContent).toContain('First');
    await user.type(screen.getByRole('textbox'), 'x');
    await user.keyboard('{Enter}');
    await expect(first).resolves.toBe('ax');
    const input = (await screen.findByRole('textbox')) as HTMLInputElement;
    expect(screen.getByRole('dialog').textContent).toContain('Second');
    expect(input.value).toBe('b');
    await user.keyboard('{Escape}');
    await expect(second).resolves.toBeNull();
  });

  it('shows a title with markup as text', async () => {
    await open('<img src=x onerror="window.__pwned=1">');
    expect(screen.getByRole('dialog').textContent).toContain('<img src=x onerror="window.__pwned=1">');
    expect(document.querySelector('img')).toBeNull();
  });

  it('settles waiting requests as cancelled when the host goes away', async () => {
    const { answer } = await open('Name', 'x');
    cleanup();
    await expect(answer).resolves.toBeNull();
    expect(usePromptStore.getState().queue).toEqual([]);
  });
});

describe('promptText without a host', () => {
  it.each<[string, () => string | null, string | null]>([
    ['the answer, trimmed', () => '  yes ', 'yes'],
    ['none for Cancel', () => null, null],
    ['none for only spaces', () => '  ', null],
    ['none when the prompt throws', () => { throw new Error('not allowed'); }, null],
  ])('uses the window prompt: %s', async (_what, reply, expected) => {
    const spy = vi.spyOn(window, 'prompt').mockImplementation(reply);
    await expect(promptText('Title', 'default')).resolves.toBe(expected);
    expect(spy).toHaveBeenCalledWith('Title', 'default');
  });

  it.each<[string, () => string | null, string | null]>([
    ['"" for an empty answer', () => '', ''],
    ['"" for only spaces', () => '  ', ''],
    ['none for Cancel', () => null, null],
  ])('with allowEmpty, uses the window prompt: %s', async (_what, reply, expected) => {
    vi.spyOn(window, 'prompt').mockImplementation(reply);
    await expect(promptText('Title', 'default', { allowEmpty: true })).resolves.toBe(expected);
  });

  it('asks again with the reason and the typed text when the check refuses it', async () => {
    const spy = vi.spyOn(window, 'prompt').mockReturnValueOnce('bad value').mockReturnValueOnce('good');
    await expect(promptText('Title', '', { validate: (t) => (t === 'good' ? null : 'Not good') })).resolves.toBe('good');
    expect(spy.mock.calls[1]).toEqual(['Not good\n\nTitle', 'bad value']);
  });
});
