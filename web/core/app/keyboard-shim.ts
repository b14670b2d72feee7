// Keeps the focused field visible above an on-screen keyboard: the page height follows the visual
// viewport and the nearest scrolling container (else the window) scrolls the field into view.

export const KEYBOARD_MARGIN_PX = 24;
export const SCROLL_RESET_SPACING_MS = 400;

export function isMobileDevice(win: Window = window): boolean {
  if (win.__TAVRIN_MOBILE_MODE__) return true;
  return /iPhone|iPad|iPod|Android/i.test(win.navigator?.userAgent ?? '');
}

export function isEditable(el: EventTarget | null): el is HTMLElement {
  if (!(el instanceof HTMLElement)) return false;
  return el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.getAttribute('contenteditable') === 'true';
}

/** How far to scroll so that a rectangle sits inside the viewport with the margin; 0 when it does. */
export function keyboardOffset(rect: { top: number; bottom: number }, viewportHeight: number, margin = KEYBOARD_MARGIN_PX): number {
  if (rect.bottom > viewportHeight - margin) return rect.bottom - (viewportHeight - margin);
  if (rect.top < margin) return -(margin - rect.top);
  return 0;
}

function targetRect(el: HTMLElement, win: Window): DOMRect | null {
  if (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA') return el.getBoundingClientRect();
  const selection = win.getSelection();
  if (!selection || selection.rangeCount === 0) return null;
  const range = selection.getRangeAt(0);
  const rect = range.getBoundingClientRect();
  const empty = rect.height === 0 && rect.width === 0 && rect.top === 0 && rect.left === 0;
  if (!empty) return rect;
  const node = range.startContainer;
  const start = node instanceof Element ? node : node.parentElement;
  return start ? start.getBoundingClientRect() : null;
}

function scrollableAncestor(el: HTMLElement, win: Window): HTMLElement | null {
  for (let node = el.parentElement; node; node = node.parentElement) {
    const overflow = win.getComputedStyle(node).overflowY;
    if (overflow === 'auto' || overflow === 'scroll' || overflow === 'overlay') return node;
  }
  return null;
}

/** Returns the function that removes every listener; does nothing on other devices. */
export function installMobileKeyboardShim(win: Window = window): () => void {
  if (!isMobileDevice(win)) return () => undefined;
  const doc = win.document;
  const viewport = win.visualViewport ?? null;
  const timers = new Set<ReturnType<typeof setTimeout>>();
  let lastReset = 0;

  const updateHeight = (): void => {
    const height = Math.round(viewport ? viewport.height : win.innerHeight);
    if (height > 0) doc.documentElement.style.setProperty('--app-vh', `${height}px`);
  };
  const resetScroll = (): void => {
    const now = Date.now();
    if ((win.scrollX !== 0 || win.scrollY !== 0) && now - lastReset >= SCROLL_RESET_SPACING_MS) {
      lastReset = now;
      win.scrollTo(0, 0);
    }
  };
  const bringIntoView = (el: HTMLElement): void => {
    const rect = targetRect(el, win);
    if (!rect) return;
    const offset = keyboardOffset(rect, viewport ? viewport.height : win.innerHeight);
    if (Math.abs(offset) < 1) return;
    const container = scrollableAncestor(el, win);
    if (!container) {
      win.scrollBy({ top: offset, behavior: 'smooth' });
    } else if (typeof container.scrollBy === 'function') {
      container.scrollBy({ top: offset, behavior: 'smooth' });
    } else {
      container.scrollTop += offset;
    }
  };
  const later = (ms: number, step: () => void): void => {
    const timer = setTimeout(() => {
      timers.delete(timer);
      try {
        step();
      } catch {
        // A layout that moved away under the timer is not worth an error.
      }
    }, ms);
    timers.add(timer);
  };

  const onViewportResize = (): void => {
    updateHeight();
    resetScroll();
    const active = doc.activeElement;
    if (isEditable(active)) later(100, () => bringIntoView(active));
  };
  const onViewportScroll = (): void => {
    updateHeight();
    resetScroll();
  };
  const onFocusIn = (event: FocusEvent): void => {
    const target = event.target;
    if (isEditable(target)) later(350, () => bringIntoView(target));
  };

  updateHeight();
  if (viewport) {
    viewport.addEventListener('resize', onViewportResize);
    viewport.addEventListener('scroll', onViewportScroll);
  } else {
    win.addEventListener('resize', onViewportScroll);
  }
  doc.addEventListener('focusin', onFocusIn, { passive: true });

  return () => {
    if (viewport) {
      viewport.removeEventListener('resize', onViewportResize);
      viewport.removeEventListener('scroll', onViewportScroll);
    } else {
      win.removeEventListener('resize', onViewportScroll);
    }
    doc.removeEventListener('focusin', onFocusIn);
    for (const timer of timers) clearTimeout(timer);
    timers.clear();
  };
}
