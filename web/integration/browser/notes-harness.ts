// A test page (never part of the product build): the notes store and the offline database in a
// real browser, driven from outside through window.notesHarness.
import { authApi } from '../../core/api/clients/auth';
import { notebookApi, shelfApi } from '../../core/api/clients/library';
import { noteApi } from '../../core/api/clients/notes';
import { setTokens } from '../../core/api/tokens';
import { createOfflineDb } from '../../core/offline/db';
import { createNotesStore } from '../../core/stores/notes/store';

const open = (name?: string) => {
  const db = createOfflineDb(name ? { name } : {});
  const store = createNotesStore({ db, isOnline: () => navigator.onLine });
  return { db, store };
};

const harness = {
  open,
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
document.getElementById('status')!.textContent = 'ready';
