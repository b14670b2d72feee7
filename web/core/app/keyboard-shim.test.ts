// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installMobileKeyboardShim, isEditable, isMobileDevice, keyboardOffset } from './keyboard-shim';

afterEach(() => {
  delete window.__TAVRIN_MOBILE_MODE__;
  document.documentElement.style.removeProperty('--app-vh');
  document.body.innerHTML = '';
  vi.useRealTimers();
});

describe('keyboard shim', () => {
  it.each([
    [{ top: 100, bottom: 700 }, 800, 0],
    [{ top: 100, bottom: 790 }, 800, 14],
    [{ top: 10, bottom: 50 }, 800, -14],
    [{ top: 24, bottom: 776 }, 800, 0],
  ])('offset of %o in a %d px viewport is %d', (rect, height, offset) => {
    expect(keyboardOffset(rect, height)).toBe(offset);
  });

  it('knows editable elements', () => {
    const div = document.createElement('div');
    div.setAttribute('contenteditable', 'true');
    const plain = document.createElement('div');
    plain.setAttribute('contenteditable', 'false');
    expect([document.createElement('input'), document.createElement('textarea'), div, plain].map(isEditable)).toEqual([true, true, true, false]);
  });

  it('stays off on a desktop browser and sets the page height on a mobile one', () => {
    expect(isMobileDevice()).toBe(false);
    installMobileKeyboardShim()();
    expect(document.documentElement.style.getPropertyValue('--app-vh')).toBe('');

    window.__TAVRIN_MOBILE_MODE__ = true;
    const remove = installMobileKeyboardShim();
    expect(document.documentElement.style.getPropertyValue('--app-vh')).toBe(`${window.innerHeight}px`);
    remove();
  });

  it('scrolls the nearest scrolling container to a field below the keyboard line', () => {
    vi.useFakeTimers();
    window.__TAVRIN_MOBILE_MODE__ = true;
    const scroller = document.createElement('div');
    scroller.style.overflowY = 'auto';
    const input = document.createElement('input');
    scroller.append(input);
    document.body.append(scroller);
    input.getBoundingClientRect = () => ({ top: window.innerHeight - 10, bottom: window.innerHeight + 20 }) as DOMRect;
    const scrollBy = vi.fn();
    scroller.scrollBy = scrollBy as typeof scroller.scrollBy;
    const remove = installMobileKeyboardShim();
    input.dispatchEvent(new FocusEvent('focusin', { bubbles: true }));
    vi.advanceTimersByTime(349);
    expect(scrollBy).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(scrollBy).toHaveBeenCalledWith({ top: 44, behavior: 'smooth' });
    remove();
  });
});
