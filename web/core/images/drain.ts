// Uploads what waits in the pending queue: every minute the small pictures (they may cross the
// tunnel), and everything whenever a LAN route becomes active. A record leaves the queue only
// once the server has confirmed its attachment; a failure keeps it with its last error.

import { attachmentApi } from '../api/clients/attachments';
import { noteApi } from '../api/clients/notes';
import { systemApi } from '../api/clients/system';
import { JSON_PREFIX } from '../content/envelope';
import { base64ToUtf8, utf8ToBase64 } from '../content/base64';
import { isDocument, type DocNode } from '../content/doc';
import { isLocalId, isTempId } from '../offline/ids';
import { isOnline, isRemoteServer, listNoteOps, onConnectivityChange, onOfflineOwnerChange, updateNoteOp } from '../offline/page';
import { LAN_ACTIVE_EVENT } from '../platform/events';
import { useNotesStore } from '../stores/notes';
import { serverIdOf } from '../stores/notes/store';
import { summarizeUploadError } from '../uploads/errors';
import { attachmentStores } from './local';
import type { PendingAttachment } from './stores';

export const DRAIN_INTERVAL_MS = 60_000;

let draining = false;
/** A full drain asked for while another ran: it follows that one. */
let fullDrainOwed = false;

function limitOf(info: unknown): number {
  const value = (info as { max_upload_size?: unknown } | null)?.max_upload_size;
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : Infinity;
}

async function uploadLimit(): Promise<number> {
  try {
    return limitOf(await systemApi.info());
  } catch {
    return Infinity;
  }
}

/**
 * The server's id of a record's note: a note made offline has its server id once the replay
 * created it; until then the file goes up without a note (the server has no such note yet).
 */
function serverNoteIdOf(noteId: string | null): string | null {
  if (noteId === null) return null;
  if (isTempId(noteId)) return null;
  if (!isLocalId(noteId)) return noteId;
  return serverIdOf(useNotesStore, noteId) ?? null;
}

async function drainOnce(overTunnel: boolean): Promise<number> {
  // The queue of whoever is signed in now; each record is finished in this queue even if another
  // user signs in meanwhile, and nothing more is sent once they have.
  const stores = attachmentStores.bound();
  if (stores === null) return 0;
  const owner = stores.pendingDbName();
  let records: PendingAttachment[];
  try {
    records = await stores.listPendingAttachments();
  } catch {
    return 0;
  }
  if (overTunnel) records = records.filter((record) => record.kind === 'image-externalize');
  if (records.length === 0) return 0;
  const limit = await uploadLimit();
  let uploaded = 0;
  for (const record of records) {
    // The queue and the token belong to one user: a sign-in of another ends this drain.
    if (attachmentStores.pendingDbName() !== owner) break;
    const blob = await stores.getCachedBlob(record.id);
    if (!blob) continue;
    if (blob.size > limit) {
      console.warn('[drain] attachment exceeds server upload limit, skipped', { id: record.id, size: blob.size, limit });
      continue;
    }
    const file = new File([blob], record.filename || record.id, { type: record.mime || blob.type || 'application/octet-stream' });
    if (attachmentStores.pendingDbName() !== owner) break;
    const noteId = serverNoteIdOf(record.noteId);
    try {
      const answer = await attachmentApi.uploadWithId(record.id, file, noteId);
      if (answer?.id !== record.id) throw new Error(`the server kept the file as ${String(answer?.id)}, not ${record.id}`);
    } catch (error) {
      console.warn('[drain] attachment failed, will retry', { id: record.id, error });
      await stores.putPendingAttachment({ ...record, lastError: summarizeUploadError(error) }).catch(() => undefined);
      continue;
    }
    try {
      await stores.clearPendingAttachment(record.id);
    } catch (error) {
      // Uploaded: a record left behind is sent again later, which the server takes as the same file.
      console.warn('[drain] uploaded, but the queue entry could not be removed', { id: record.id, error });
    }
    if (record.kind === undefined && record.noteId) await flipNotePendingAttr(noteId ?? record.noteId, record.id);
    uploaded += 1;
  }
  return uploaded;
}

/**
 * Uploads the pending attachments (with `overTunnel`, only the small pictures). One drain at a
 * time: a call while one runs returns at once (a full one is then run after it).
 */
export async function drainPendingAttachments({ overTunnel = false }: { overTunnel?: boolean } = {}): Promise<{ uploaded: number }> {
  if (draining) {
    if (!overTunnel) fullDrainOwed = true;
    return { uploaded: 0 };
  }
  draining = true;
  let uploaded = 0;
  try {
    uploaded = await drainOnce(overTunnel);
    while (fullDrainOwed) {
      fullDrainOwed = false;
      uploaded += await drainOnce(false);
    }
  } finally {
    draining = false;
  }
  return { uploaded };
}

function markerOf(detail: DocNode, attachmentId: string): boolean {
  let changed = false;
  const visit = (node: DocNode): void => {
    if (node.type === 'attachment' && node.attrs?.src === `attachment:${attachmentId}` && node.attrs.pending === true) {
      node.attrs = { ...node.attrs, pending: false };
      changed = true;
    }
    for (const child of node.content ?? []) if (child && typeof child === 'object') visit(child);
  };
  visit(detail);
  return changed;
}

/** The envelope with the attachment's pending mark cleared, or null when nothing changes. */
export function clearPendingMark(content: unknown, attachmentId: string): string | null {
  if (typeof content !== 'string' || !content.startsWith(JSON_PREFIX)) return null;
  const end = content.indexOf(' -->', JSON_PREFIX.length);
  if (end < 0) return null;
  const doc = JSON.parse(base64ToUtf8(content.slice(JSON_PREFIX.length, end))) as unknown;
  if (!isDocument(doc) || !markerOf(doc, attachmentId)) return null;
  // The readable text after the document stays exactly as it was.
  return `${JSON_PREFIX}${utf8ToBase64(JSON.stringify(doc))}${content.slice(end)}`;
}

/**
 * Clears the "not uploaded yet" mark of an attachment in a stored note, keeping everything else.
 * Words of the note still queued on this device are the newer ones: the mark is cleared in the
 * queue then, and the server's older copy is left alone (saving it would overwrite them).
 */
export async function flipNotePendingAttr(noteId: string, attachmentId: string): Promise<void> {
  try {
    const queued = (await listNoteOps()).filter((op) => op.noteId === noteId);
    if (queued.length > 0) {
      for (const op of queued) {
        const next = clearPendingMark(op.data.content, attachmentId);
        if (next !== null) await updateNoteOp({ ...op, data: { ...op.data, content: next } });
      }
      return;
    }
    let content: unknown;
    let rev: unknown;
    try {
      ({ content, rev } = await noteApi.get<{ content?: unknown; rev?: unknown }>(noteId));
    } catch {
      const state = useNotesStore.getState();
      content = (state.currentNote?.id === noteId ? state.currentNote : state.notes.find((note) => note.id === noteId))?.content;
    }
    const next = clearPendingMark(content, attachmentId);
    if (next === null) return;
    // Named base: an edit that reached the server meanwhile is not overwritten by this one.
    await useNotesStore.getState().updateNote(noteId, typeof rev === 'number' ? { content: next, base_rev: rev } : { content: next });
  } catch (error) {
    console.warn('[flipNotePendingAttr] no-op due to error', error);
  }
}

// ---- triggers ------------------------------------------------------------------------------------

/** Drains of voice recordings (installed by the recording feature), run with the full drain. */
let recordingDrain: (() => unknown) | null = null;

export function setRecordingAudioDrain(drain: (() => unknown) | null): void {
  recordingDrain = drain;
}

let loop: { timer: ReturnType<typeof setInterval>; stop: () => void } | null = null;

/** A meeting popout window ("#/meeting/<id>?…popout=1") leaves uploads to the main window. */
export function isMeetingPopout(hash: string): boolean {
  const match = /^#\/meeting\/[^?]+\?(.*)$/.exec(hash);
  return match !== null && new URLSearchParams(match[1]).get('popout') === '1';
}

function runRecordingDrain(): void {
  try {
    void Promise.resolve(recordingDrain?.()).catch(() => undefined);
  } catch {
    // The recording feature reports its own failures.
  }
}

/**
 * Starts the minute drain (and one now) and the full drain on "tavrin:lan-active"; once per page.
 * The minute drain sends only pictures while the server is reached over the internet.
 */
export function startPendingAttachmentRetryLoop(): void {
  if (loop !== null || typeof window === 'undefined' || isMeetingPopout(window.location.hash)) return;
  // Only a server reached over the internet (a tunnel) keeps large files waiting for a LAN route;
  // the desktop's own server and one on the local network take everything each minute.
  const tick = (): void => {
    if (isOnline()) void drainPendingAttachments({ overTunnel: isRemoteServer() });
  };
  const onLan = (): void => {
    void drainPendingAttachments();
    runRecordingDrain();
  };
  window.addEventListener(LAN_ACTIVE_EVENT, onLan);
  window.addEventListener('online', runRecordingDrain);
  // Besides the minute: as soon as someone signs in (the queue is theirs) and when the server
  // can be reached again, so that files do not wait up to a minute more than they must.
  const stopOwner = onOfflineOwnerChange(tick);
  let wasOnline = isOnline();
  const stopConnectivity = onConnectivityChange(() => {
    const online = isOnline();
    if (online && !wasOnline) tick();
    wasOnline = online;
  });
  const timer = setInterval(tick, DRAIN_INTERVAL_MS);
  loop = {
    timer,
    stop: () => {
      stopOwner();
      stopConnectivity();
      clearInterval(timer);
      window.removeEventListener(LAN_ACTIVE_EVENT, onLan);
      window.removeEventListener('online', runRecordingDrain);
    },
  };
  tick();
}

export function stopPendingAttachmentRetryLoop(): void {
  loop?.stop();
  loop = null;
}
