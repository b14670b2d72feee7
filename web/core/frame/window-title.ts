// The desktop main window's title follows the open note ("<title> — Tavrin", composed by the
// shell); without a note it is the product name alone.
import { useEffect } from 'react';
import { desktopBridge, invoke } from '../host/desktop';

export async function sendWindowTitle(title: string): Promise<void> {
  if (!desktopBridge()) return;
  try {
    await invoke('set_window_title', { title });
  } catch {
    // The title is decoration: a refusal changes nothing else.
  }
}

/** Sends the title whenever it changes; null means no open note. Unmounting clears it. */
export function useWindowTitle(title: string | null): void {
  useEffect(() => {
    void sendWindowTitle(title ?? '');
  }, [title]);
  useEffect(() => () => void sendWindowTitle(''), []);
}
