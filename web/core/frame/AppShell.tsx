// The signed-in application at "/": loads the library, watches the server and picks the
// desktop or the mobile frame.
import { useEffect } from 'react';
import { sweepRescueCopies } from '../rescue/sweep';
import { useNotesStore } from '../stores/notes';
import { useIsMobile } from '../ui/media';
import { DesktopShell } from './DesktopShell';
import { useShellShortcuts } from './frame-hooks';
import { MobileShell } from './MobileShell';
import { useServerWatch } from './server-watch';

/**
 * Fetches shelves, tags and notes once the frame mounts; after the first note list (whether it
 * came or not) the rescue copies left by windows that went away are judged.
 */
export async function loadLibrary(
  store: Pick<ReturnType<typeof useNotesStore.getState>, 'fetchShelves' | 'fetchTags' | 'fetchNotes'>,
  sweep: () => Promise<unknown> = () => sweepRescueCopies(useNotesStore),
): Promise<void> {
  const shelves = store.fetchShelves().catch(() => undefined);
  const tags = store.fetchTags().catch(() => undefined);
  try {
    await store.fetchNotes();
  } catch (error) {
    console.warn('[AppShell] 拉取笔记列表失败, 仍继续扫描救援键', error);
  }
  await sweep().catch(() => undefined);
  await Promise.all([shelves, tags]);
}

export function AppShell() {
  const mobile = useIsMobile();
  useServerWatch();
  useShellShortcuts();
  useEffect(() => {
    void loadLibrary(useNotesStore.getState());
  }, []);
  // The search dialog (shown while `searchOpen` is set) arrives with the search module.
  return mobile ? <MobileShell /> : <DesktopShell />;
}
