import { AxiosError, type AxiosResponse } from 'axios';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { NoteRecord } from '../../stores/notes/types';
import { useToastStore } from '../../ui/toast';
import { createRowActions } from './row-actions';

const t = (key: string, options?: Record<string, unknown>) => (options ? `${key} ${JSON.stringify(options)}` : key);
const note = (fields: Partial<NoteRecord> = {}): NoteRecord => ({ id: 'n1', notebook_id: 'b1', title: 'Plan', content: '', created_at: 0, updated_at: 0, ...fields });
const answer = (status: number, body: unknown) =>
  new AxiosError(`Request failed with status code ${status}`, 'ERR_BAD_REQUEST', undefined, undefined, { status, data: body, statusText: '', headers: {}, config: {} } as AxiosResponse);

let store: { toggleStar: ReturnType<typeof vi.fn>; deleteNote: ReturnType<typeof vi.fn>; restoreNote: ReturnType<typeof vi.fn>; permanentDeleteNote: ReturnType<typeof vi.fn>; duplicateNote: ReturnType<typeof vi.fn> };
let played: string[];
let asked: string[];
let answerYes: boolean;
let chooseTarget: ReturnType<typeof vi.fn>;

const actions = () =>
  createRowActions({
    store: () => store as never,
    t: () => t,
    feedback: () => (event) => void played.push(event),
    chooseRestoreTarget: chooseTarget as never,
    confirm: async (question) => {
      asked.push(question);
      return answerYes;
    },
  });
const toasts = () => useToastStore.getState().toasts.map((x) => [x.kind, x.message]);

beforeEach(() => {
  store = { toggleStar: vi.fn(async () => undefined), deleteNote: vi.fn(async () => undefined), restoreNote: vi.fn(async () => undefined), permanentDeleteNote: vi.fn(async () => undefined), duplicateNote: vi.fn(async () => note({ id: 'copy' })) };
  played = [];
  asked = [];
  answerYes = true;
  chooseTarget = vi.fn(async () => 'b7');
  useToastStore.setState({ toasts: [] });
});

afterEach(() => {
  for (const toast of useToastStore.getState().toasts) useToastStore.getState().dismiss(toast.id);
});

describe('restore', () => {
  it('a note whose notebook is gone asks for a notebook first and restores into the chosen one', async () => {
    await actions().restore(note({ is_orphaned: 1 }));
    expect(chooseTarget).toHaveBeenCalledTimes(1);
    expect(store.restoreNote).toHaveBeenCalledWith('n1', 'b7');
  });

  it('cancelling the question restores nothing', async () => {
    chooseTarget.mockResolvedValueOnce(null);
    await actions().restore(note({ is_orphaned: 1 }));
    expect(store.restoreNote).not.toHaveBeenCalled();
  });

  it('other notes go back in place without a question', async () => {
    await actions().restore(note({ is_orphaned: 0 }));
    expect(chooseTarget).not.toHaveBeenCalled();
    expect(store.restoreNote).toHaveBeenCalledWith('n1', undefined);
  });

  it('a failure shows restoreFailed', async () => {
    store.restoreNote.mockRejectedValueOnce(answer(409, { error: 'NOTEBOOK_REQUIRED' }));
    await actions().restore(note());
    expect(toasts()).toEqual([['error', 'noteList.restoreFailed']]);
  });
});

describe('move to trash and delete for good', () => {
  it('asks with the title, then plays delete and trashes', async () => {
    await actions().moveToTrash(note());
    expect(asked).toEqual(['noteList.confirmDelete {"title":"Plan"}']);
    expect(played).toEqual(['delete']);
    expect(store.deleteNote).toHaveBeenCalledWith('n1');
  });

  it('an untitled note is asked about by the untitled text', async () => {
    await actions().deleteForGood(note({ title: '' }));
    expect(asked).toEqual(['noteList.confirmPermanentDelete {"title":"noteList.untitled"}']);
    expect(store.permanentDeleteNote).toHaveBeenCalledWith('n1');
  });

  it.each(['moveToTrash', 'deleteForGood'] as const)('%s answered Cancel changes nothing', async (action) => {
    answerYes = false;
    await actions()[action](note());
    expect([store.deleteNote.mock.calls.length, store.permanentDeleteNote.mock.calls.length, played.length]).toEqual([0, 0, 0]);
  });

  it.each(['moveToTrash', 'deleteForGood'] as const)('%s: a store failure shows deleteFailed', async (action) => {
    store.deleteNote.mockRejectedValueOnce(answer(403, {}));
    store.permanentDeleteNote.mockRejectedValueOnce(answer(409, { error: 'NOTE_NOT_IN_TRASH' }));
    await actions()[action](note());
    expect(toasts()).toEqual([['error', 'noteList.deleteFailed']]);
  });
});

describe('duplicate and star', () => {
  it.each<[string, unknown, string]>([
    ['offline', Object.assign(new Error('OFFLINE'), { code: 'OFFLINE' }), 'noteList.duplicateOfflineHint'],
    ['refused', answer(404, { error: 'NOTE_NOT_FOUND', message: 'Note not found' }), 'noteList.duplicateFailed {"reason":"HTTP 404 — Note not found"}'],
  ])('duplicate %s shows its text', async (_what, error, message) => {
    store.duplicateNote.mockRejectedValueOnce(error);
    await actions().duplicate(note());
    expect(toasts()).toEqual([['error', message]]);
  });

  it('star plays its sound, toggles, and a refusal becomes a toast', async () => {
    store.toggleStar.mockRejectedValueOnce(answer(400, { message: 'bad' }));
    await actions().toggleStar(note());
    expect(played).toEqual(['star']);
    expect(store.toggleStar).toHaveBeenCalledWith('n1');
    expect(toasts()).toEqual([['error', 'bad']]);
  });
});
