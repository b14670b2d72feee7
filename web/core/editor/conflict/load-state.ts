import { getErrorStatus } from '../../api/errors';
import { noteApi } from '../../api/clients/notes';
import { type ConflictState, fetchConflictState, fetchVersionContent } from './conflict-api';
import { type ConflictSide, collectAttachments, conflictSide } from './side';

// Everything the merge dialog shows, loaded in one go.

export type ConflictLoad =
  | {
      kind: 'ok';
      state: ConflictState;
      /** This device's refused content; null when it came from another device. */
      oursSide: ConflictSide | null;
      /** Our side is the copy kept on this device (it holds words newer than, or absent from, the server's). */
      localSide?: boolean;
      /** Ids of attachments in our side that the server no longer has. */
      goneAttachments: Set<string>;
    }
  | { kind: 'version-gone' }
  | { kind: 'error'; error: unknown };

/** Ids among `ids` whose attachment answers 404; any other failure counts as present. */
export async function goneAttachmentIds(ids: readonly string[]): Promise<Set<string>> {
  const answers = await Promise.all(
    ids.map((id) =>
      noteApi.attachmentMeta(id).then(
        () => null,
        (error: unknown) => (getErrorStatus(error) === 404 ? id : null),
      ),
    ),
  );
  return new Set(answers.filter((id): id is string => id !== null));
}

/**
 * Loads the conflict. `localCopy` is the local side this device kept for the note, when it kept
 * one: it is at least as new as the copy the server kept for this device (words typed while a
 * refused save was on its way exist only here), and it exists also when the server kept none.
 * It is then our side, and the two sides are compared even when the server reports no conflict.
 */
export async function loadConflictState(noteId: string, deviceId: string, localCopy: string | null = null): Promise<ConflictLoad> {
  let state: ConflictState;
  try {
    state = await fetchConflictState(noteId, deviceId);
  } catch (error) {
    return { kind: 'error', error };
  }
  let content: string;
  if (localCopy !== null) {
    content = localCopy;
  } else {
    if (!state.ours) return { kind: 'ok', state, oursSide: null, goneAttachments: new Set() };
    try {
      content = await fetchVersionContent(noteId, state.ours.version_id);
    } catch (error) {
      return getErrorStatus(error) === 410 ? { kind: 'version-gone' } : { kind: 'error', error };
    }
  }
  const oursSide = conflictSide(content);
  const gone = oursSide.kind === 'json' ? await goneAttachmentIds(collectAttachments(oursSide.doc.content ?? []).map((a) => a.id)) : new Set<string>();
  return { kind: 'ok', state, oursSide, goneAttachments: gone, ...(localCopy !== null ? { localSide: true } : {}) };
}

export type Latest<R> = { stale: true } | { stale: false; value: R };

export interface LatestOnly<A extends unknown[], R> {
  (...args: A): Promise<Latest<R>>;
  /** Drops the answers of every call made so far. */
  cancel(): void;
}

/**
 * Wraps a loader so that only the newest call's answer is used: an older call still running
 * resolves with `stale` (its failure too).
 */
export function latestOnly<A extends unknown[], R>(load: (...args: A) => Promise<R>): LatestOnly<A, R> {
  let generation = 0;
  const run = async (...args: A): Promise<Latest<R>> => {
    generation += 1;
    const mine = generation;
    try {
      const value = await load(...args);
      return mine === generation ? { stale: false, value } : { stale: true };
    } catch (error) {
      if (mine !== generation) return { stale: true };
      throw error;
    }
  };
  return Object.assign(run, {
    cancel: () => {
      generation += 1;
    },
  });
}
