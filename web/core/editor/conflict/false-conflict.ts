import { parseNoteContent } from '../../content/envelope';
import { getDeviceId } from '../../platform/ids';
import { blockKeys } from './block-keys';
import { answerRev, fetchConflictState, submitResolution } from './conflict-api';

// A refused save whose content has the same blocks as the server head is no real conflict: the
// server's record of it is cleared with an empty merge and the caller adopts the head revision.

export interface FalseConflictResult {
  handled: boolean;
  serverCleared: boolean;
  /** The revision the local content now matches. */
  alignedRev?: number;
}

const NOT_HANDLED: FalseConflictResult = { handled: false, serverCleared: false };

/** True when both contents are documents whose top-level blocks are equal one by one. */
export function sameBlocks(headContent: string, localContent: string): boolean {
  const head = parseNoteContent(headContent).json;
  const local = parseNoteContent(localContent).json;
  if (!head || !local || !Array.isArray(head.content) || !Array.isArray(local.content)) return false;
  const [left, right] = blockKeys(head, local);
  return left.length === right.length && left.every((block, i) => block.key === right[i]?.key);
}

export async function settleFalseConflict(noteId: string, localContent: unknown): Promise<FalseConflictResult> {
  if (typeof localContent !== 'string' || localContent === '') return NOT_HANDLED;
  let state;
  try {
    state = await fetchConflictState(noteId, getDeviceId());
  } catch (error) {
    console.warn('[false-conflict] 探测失败, 按常规冲突处理', error);
    return NOT_HANDLED;
  }
  if (!state.conflicted || typeof state.head_content !== 'string') return NOT_HANDLED;
  if (!sameBlocks(state.head_content, localContent)) return NOT_HANDLED;
  if (state.head_rev === null) return { handled: true, serverCleared: false };
  try {
    const answer = await submitResolution(noteId, state.head_content, state.head_rev);
    return { handled: true, serverCleared: true, alignedRev: answerRev(answer) ?? state.head_rev };
  } catch (error) {
    console.warn('[false-conflict] 空合并提交失败, 服务端冲突记录本轮未清', error);
    return { handled: true, serverCleared: false, alignedRev: state.head_rev };
  }
}
