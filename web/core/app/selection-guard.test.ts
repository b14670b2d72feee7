// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installSelectionGuard } from './selection-guard';

let remove: () => void;
beforeEach(() => {
  document.body.innerHTML = `
    <nav id="rail"><button id="button">Notes</button></nav>
    <p id="text">A preview line</p>
    <input id="input" value="title" />
    <textarea id="area">body</textarea>
    <div id="editor" contenteditable="true"><p id="para">typed</p></div>`;
  remove = installSelectionGuard(window);
});
afterEach(() => remove());

const el = (id: string) => document.getElementById(id) as HTMLElement;
function keyPrevented(target: EventTarget, init: KeyboardEventInit): boolean {
  const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(event);
  return event.defaultPrevented;
}

describe('select-all outside text fields', () => {
  it.each([
    ['the page', () => document.body, { key: 'a', ctrlKey: true }, true],
    ['a rail button', () => el('button'), { key: 'a', ctrlKey: true }, true],
    ['plain text', () => el('text'), { key: 'A', code: 'KeyA', metaKey: true }, true],
    ['an input', () => el('input'), { key: 'a', ctrlKey: true }, false],
    ['a text area', () => el('area'), { key: 'a', ctrlKey: true }, false],
    ['the editor', () => el('para'), { key: 'a', ctrlKey: true }, false],
    ['the page, with Shift', () => document.body, { key: 'A', ctrlKey: true, shiftKey: true }, false],
    ['the page, another key', () => document.body, { key: 'c', ctrlKey: true }, false],
  ])('Ctrl+A on %s is suppressed: %s', (_where, target, init, prevented) => {
    expect(keyPrevented(target(), init)).toBe(prevented);
  });

  it.each([
    ['the body (the whole page: the menu’s Select All)', () => document.body, true],
    ['a paragraph (dragging over text)', () => el('text'), false],
    ['the editor', () => el('para'), false],
  ])('a selection starting on %s is stopped: %s', (_where, target, prevented) => {
    const event = new Event('selectstart', { bubbles: true, cancelable: true });
    target().dispatchEvent(event);
    expect(event.defaultPrevented).toBe(prevented);
  });

  it('removal leaves select-all alone again', () => {
    remove();
    expect(keyPrevented(document.body, { key: 'a', ctrlKey: true })).toBe(false);
    remove = () => undefined;
  });
});
