import { useEffect, useState } from 'react';
import { readStorage } from '../platform/storage';

declare global {
  interface Window {
    /** The desktop shell's text when its local server did not start. */
    __TAVRIN_SIDECAR_FAILED__?: string;
  }
}

export const SIDECAR_FAILED_KEY = 'tavrin.desktop.sidecarFailed';

/** The shell's start failure text, from the window or from this window's session storage. */
export function sidecarFailure(win: Window = window): string | null {
  const direct = win.__TAVRIN_SIDECAR_FAILED__;
  if (typeof direct === 'string' && direct !== '') return direct;
  const stored = readStorage(SIDECAR_FAILED_KEY, 'session');
  if (!stored) return null;
  try {
    const text: unknown = JSON.parse(stored);
    return typeof text === 'string' && text !== '' ? text : null;
  } catch {
    return stored;
  }
}

/**
 * Without its local server the desktop app cannot do anything; the shell's own text says why.
 * It goes when the shell reports a late start.
 */
export function SidecarFailureNotice() {
  const [text, setText] = useState(() => sidecarFailure());
  useEffect(() => {
    const update = (): void => setText(sidecarFailure());
    window.addEventListener('tavrin:sidecar-failed', update);
    window.addEventListener('tavrin:sidecar-recovered', update);
    window.addEventListener('tavrin:api-base-changed', update);
    return () => {
      window.removeEventListener('tavrin:sidecar-failed', update);
      window.removeEventListener('tavrin:sidecar-recovered', update);
      window.removeEventListener('tavrin:api-base-changed', update);
    };
  }, []);
  if (!text) return null;
  return (
    <div
      role="alert"
      data-testid="sidecar-failed"
      style={{ position: 'relative', zIndex: 10000, padding: '8px 16px', background: '#B91C1C', color: '#fff', fontSize: 14 }}
    >
      {text}
    </div>
  );
}
