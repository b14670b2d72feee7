import { UnexpectedAnswerError } from '../../api/errors';
import { noteApi, type NoteSaveAnswer } from '../../api/clients/notes';
import { getClientId, getDeviceId } from '../../platform/ids';

// The server calls of conflict handling, with their answers checked before anything relies on them.

export interface ConflictPeer {
  clientId: string;
  state: string;
}

export interface ConflictState {
  conflicted: boolean;
  /** The server head's revision; null when the answer had none. */
  head_rev: number | null;
  /** Content of the server head; absent when asked without content. */
  head_content?: string;
  /** This device's refused content, kept as a version. */
  ours?: { version_id: string };
  peers: ConflictPeer[];
  /** Nobody is editing the note. */
  quiet: boolean;
}

const isObject = (value: unknown): value is Record<string, unknown> => value !== null && typeof value === 'object' && !Array.isArray(value);

export function readPeers(value: unknown): ConflictPeer[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((peer) =>
    isObject(peer) && typeof peer.clientId === 'string' ? [{ clientId: peer.clientId, state: typeof peer.state === 'string' ? peer.state : 'viewing' }] : [],
  );
}

export const isQuiet = (peers: readonly ConflictPeer[]): boolean => !peers.some((peer) => peer.state === 'editing');

/** The conflict answer in a checked form; throws when it is not one. */
export function readConflictState(answer: unknown): ConflictState {
  if (!isObject(answer) || typeof answer.conflicted !== 'boolean') throw new UnexpectedAnswerError('not a conflict state');
  const peers = readPeers(answer.peers);
  const state: ConflictState = {
    conflicted: answer.conflicted,
    head_rev: typeof answer.head_rev === 'number' && Number.isFinite(answer.head_rev) ? answer.head_rev : null,
    peers,
    quiet: typeof answer.quiet === 'boolean' ? answer.quiet : isQuiet(peers),
  };
  if (typeof answer.head_content === 'string') state.head_content = answer.head_content;
  const ours = answer.ours;
  if (isObject(ours) && typeof ours.version_id === 'string' && ours.version_id !== '') state.ours = { version_id: ours.version_id };
  return state;
}

export async function fetchConflictState(noteId: string, deviceId: string = getDeviceId(), withoutContent = false): Promise<ConflictState> {
  return readConflictState(await noteApi.getConflict(noteId, deviceId, { withoutContent }));
}

/** The content of a version; rejects with the server's status (410 when it is gone). */
export async function fetchVersionContent(noteId: string, versionId: string): Promise<string> {
  const answer: unknown = await noteApi.getVersion(noteId, versionId);
  if (!isObject(answer) || typeof answer.content !== 'string') throw new UnexpectedAnswerError('not a version');
  return answer.content;
}

/** Settles a conflict on the server by saving `content` over the head revision it was based on. */
export function submitResolution(noteId: string, content: string, headRev: number, extra: Record<string, unknown> = {}): Promise<NoteSaveAnswer> {
  return noteApi.update(noteId, {
    content,
    base_rev: headRev,
    ...extra,
    device_id: getDeviceId(),
    client_id: getClientId(),
    resolve_conflict: true,
  });
}

export function answerRev(answer: unknown): number | undefined {
  return isObject(answer) && typeof answer.rev === 'number' && Number.isFinite(answer.rev) ? answer.rev : undefined;
}
