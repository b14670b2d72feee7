import type { NotebookBody } from '../stores/notes/state';
import type { NotesStore } from '../stores/notes/store';
import { toast } from '../ui';
import { libraryErrorText } from './library-errors';

type Translate = (key: string, options?: Record<string, unknown>) => string;

/**
 * Creates a notebook and tells the user when it does not come about: refused at once by the
 * store, or discarded later because the server refused it for good (the store then drops it
 * without a word, and the user would only see it vanish).
 */
export async function createNotebookReported(store: NotesStore, body: NotebookBody, t: Translate): Promise<boolean> {
  let localId: string;
  try {
    localId = (await store.getState().createNotebook(body)).id;
  } catch (error) {
    toast.error(libraryErrorText(error, t, 'sidebar.createFailed'));
    return false;
  }
  void store
    .getState()
    .resolveNotebookId(localId)
    .then((id) => {
      if (id === localId && !store.getState().notebooks.some((nb) => nb.id === localId)) toast.error(t('sidebar.createFailed'));
    });
  return true;
}
