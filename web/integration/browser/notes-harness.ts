// A test page (never part of the product build): the notes store and the offline database in a
// real browser, driven from outside through window.notesHarness.
import { authApi } from '../../core/api/clients/auth';
import { notebookApi, shelfApi } from '../../core/api/clients/library';
import { noteApi } from '../../core/api/clients/notes';
import { setTokens } from '../../core/api/tokens';
import { createOfflineDb } from '../../core/offline/db';
import { connectivity } from '../../core/offline/page';
import { createNotesStore } from '../../core/stores/notes/store';

// Online as the page's store sees it: the browser's flag corrected by the health probe. The flag
// alone says offline in a sandbox with nothing but loopback, though the server answers there.
const open = (name?: string) => {
  const db = createOfflineDb(name ? { name } : {});
  const store = createNotesStore({ db, isOnline: () => connectivity.isOnline(), noteServerUnreachable: () => connectivity.noteServerUnreachable() });
  return { db, store };
};

/** Probes the server now (after the driver switched the network) and answers `isOnline`. */
async function checkConnectivity(): Promise<boolean> {
  await connectivity.probeServerHealth();
  return connectivity.isOnline();
}

const harness = {
  open,
  checkConnectivity,
  authApi,
  noteApi,
  notebookApi,
  shelfApi,
  setTokens,
  /** Writes `count` cached list entries straight into the database (benchmark set-up). */
  async seedCache(name: string, count: number): Promise<void> {
    const { db } = open(name);
    const raw = await db.openOfflineDb();
    await new Promise<void>((resolve, reject) => {
      const tx = raw.transaction('notes', 'readwrite');
      const store = tx.objectStore('notes');
      const now = Date.now();
      for (let i = 0; i < count; i += 1) {
        store.put({ id: `seed-${i}`, notebook_id: `nb-${i % 20}`, title: `Note ${i}`, content: '', preview: `preview ${i}`, word_count: 10, type: 'note', created_at: now - i * 1000, updated_at: now - i * 1000, pinned: i % 500 === 0 ? 1 : 0, starred: 0, is_deleted: 0, rev: 1, syncStatus: 'synced', serverUpdatedAt: now - i * 1000 });
      }
      tx.oncomplete = () => resolve();
      tx.onerror = () => reject(tx.error);
    });
    raw.close();
  },
};

declare global {
  interface Window {
    notesHarness: typeof harness;
  }
}

window.notesHarness = harness;
void checkConnectivity().finally(() => {
  document.getElementById('status')!.textContent = 'ready';
});
