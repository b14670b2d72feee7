// What the row buttons and the row menu do: ask before destructive steps, call the notes store,
// and turn every failure into an error toast. The list stays as the store left it.

import type { NotesState } from '../../stores/notes/state';
import type { NoteRecord } from '../../stores/notes/types';
import { confirmAction } from '../../ui/confirm';
import type { FeedbackEvent } from '../../ui/feedback';
import { toast } from '../../ui/toast';
import { getErrorMessage } from '../../api/errors';
import { shortErrorText, type Translate } from './view-helpers';

type StoreActions = Pick<NotesState, 'toggleStar' | 'deleteNote' | 'restoreNote' | 'permanentDeleteNote' | 'duplicateNote'>;

export interface RowActionDeps {
  store: () => StoreActions;
  t: () => Translate;
  feedback: () => (event: FeedbackEvent) => void;
  /** Asks for a notebook for a note whose notebook is gone; resolves null when cancelled. */
  chooseRestoreTarget: (note: NoteRecord) => Promise<string | null>;
  confirm?: (question: string) => Promise<boolean>;
}

export interface RowActions {
  toggleStar(note: NoteRecord): Promise<void>;
  moveToTrash(note: NoteRecord): Promise<void>;
  restore(note: NoteRecord): Promise<void>;
  deleteForGood(note: NoteRecord): Promise<void>;
  duplicate(note: NoteRecord): Promise<void>;
}

const isOffline = (error: unknown): boolean => (error as { code?: unknown } | null)?.code === 'OFFLINE';

export function createRowActions(deps: RowActionDeps): RowActions {
  const ask = deps.confirm ?? confirmAction;
  const titleOf = (note: NoteRecord): string => note.title || deps.t()('noteList.untitled');

  return {
    async toggleStar(note) {
      deps.feedback()('star');
      try {
        await deps.store().toggleStar(note.id);
      } catch (error) {
        toast.error(getErrorMessage(error));
      }
    },

    async moveToTrash(note) {
      const t = deps.t();
      if (!(await ask(t('noteList.confirmDelete', { title: titleOf(note) })))) return;
      deps.feedback()('delete');
      try {
        await deps.store().deleteNote(note.id);
      } catch {
        toast.error(t('noteList.deleteFailed'));
      }
    },

    async restore(note) {
      const t = deps.t();
      let target: string | undefined;
      if (Number(note.is_orphaned) === 1) {
        const chosen = await deps.chooseRestoreTarget(note);
        if (chosen === null) return;
        target = chosen;
      }
      try {
        await deps.store().restoreNote(note.id, target);
      } catch {
        toast.error(t('noteList.restoreFailed'));
      }
    },

    async deleteForGood(note) {
      const t = deps.t();
      if (!(await ask(t('noteList.confirmPermanentDelete', { title: titleOf(note) })))) return;
      try {
        await deps.store().permanentDeleteNote(note.id);
      } catch {
        toast.error(t('noteList.deleteFailed'));
      }
    },

    async duplicate(note) {
      const t = deps.t();
      try {
        await deps.store().duplicateNote(note.id);
      } catch (error) {
        toast.error(isOffline(error) ? t('noteList.duplicateOfflineHint') : t('noteList.duplicateFailed', { reason: shortErrorText(error) }));
      }
    },
  };
}
