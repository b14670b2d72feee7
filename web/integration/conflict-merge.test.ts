// Conflict handling against the real stand-in server: a save refused over a stale base, the
// false-conflict check, loading and submitting a merge, versions and their restore, and the
// collaboration reset.
import { IDBFactory } from 'fake-indexeddb';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { attachmentApi } from '../core/api/clients/attachments';
import { authApi } from '../core/api/clients/auth';
import { notebookApi, shelfApi } from '../core/api/clients/library';
import { noteApi } from '../core/api/clients/notes';
import { getErrorData, getErrorStatus } from '../core/api/errors';
import { setTokens } from '../core/api/tokens';
import type { DocNode } from '../core/content/doc';
import { parseNoteContent, serializeDocContent } from '../core/content/envelope';
import {
  applyMergeChoices,
  fetchConflictState,
  finishMerge,
  handleSaveConflict,
  loadConflictState,
  mergeView,
  readVersionList,
  settleFalseConflict,
  versionOrigin,
} from '../core/editor/conflict';
import { submitResolution } from '../core/editor/conflict/conflict-api';
import { goneAttachmentIds } from '../core/editor/conflict/load-state';
import { createOfflineDb } from '../core/offline/db';
import { getDeviceId } from '../core/platform/ids';
import { createNotesStore, type NotesStore } from '../core/stores/notes/store';
import { resetPage, serverOrigin, uniqueName } from './session';

const p = (text: string, attrs?: Record<string, unknown>): DocNode => ({ type: 'paragraph', ...(attrs ? { attrs } : {}), content: [{ type: 'text', text }] });
const envelope = (...content: DocNode[]): string => serializeDocContent({ type: 'doc', content });
const blockTexts = (content: string | undefined): string[] => (parseNoteContent(content).json?.content ?? []).map((n) => n.content?.[0]?.text ?? '?');
const OTHER_DEVICE = 'd-elsewhere';

let noteId: string;
let store: NotesStore;

beforeEach(async () => {
  resetPage();
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
  const account = await authApi.register({ username: uniqueName('merge'), password: 'merge-pass-1', language: 'en-US' });
  setTokens(account.access_token, account.refresh_token);
  const shelf = String((await shelfApi.create<{ id: string }>({ name: 'S' })).id);
  const notebook = String((await notebookApi.create<{ id: string }>({ shelf_id: shelf, name: 'N', parent_id: null })).id);
  const created = await noteApi.create<{ id: string; rev: number }>({ notebook_id: notebook, title: 'Plan', content: envelope(p('A'), p('B'), p('C')) });
  noteId = String(created.id);
  store = createNotesStore({ db: createOfflineDb({ factory: () => new IDBFactory() }), isOnline: () => true });
});

async function headRev(): Promise<number> {
  return (await noteApi.getMeta(noteId)).rev;
}

/** Another device saves first; then this device saves `mine` over the old base and is refused. */
async function conflictWith(theirs: string, mine: string): Promise<unknown> {
  const base = await headRev();
  await noteApi.update(noteId, { content: theirs, base_rev: base, device_id: OTHER_DEVICE });
  const refused = await noteApi.update(noteId, { content: mine, base_rev: base, device_id: getDeviceId() }).then(
    () => null,
    (error: unknown) => error,
  );
  expect(getErrorStatus(refused)).toBe(409);
  return refused;
}

describe('a real conflict', () => {
  it('is recorded, loaded with both sides, merged as chosen, and cleared on the server', async () => {
    const mine = envelope(p('A'), p('X'), p('C'));
    const refused = await conflictWith(envelope(p('A'), p('B2'), p('C')), mine);
    const body = getErrorData(refused) as { head_rev: number; ours_version_id: string };
    expect(body.head_rev).toBe(await headRev());
    expect(typeof body.ours_version_id).toBe('string');

    const outcome = await handleSaveConflict(store, { noteId, content: mine, error: refused });
    expect(outcome).toMatchObject({ kind: 'conflict', record: { noteId, headRev: body.head_rev, oursVersionId: body.ours_version_id } });
    expect(store.getState().conflict?.noteId).toBe(noteId);

    const load = await loadConflictState(noteId, getDeviceId());
    expect(load).toMatchObject({ kind: 'ok', state: { conflicted: true, head_rev: body.head_rev, ours: { version_id: body.ours_version_id } } });
    const view = mergeView(load);
    if (view.kind !== 'compare') throw new Error(view.kind);
    expect(view.rows.map((r) => r.kind)).toEqual(['same', 'change', 'same']);

    const merged = serializeDocContent(applyMergeChoices(view.hunks, ['both']));
    const answer = await submitResolution(noteId, merged, view.headRev as number, { origin_host: 'tavrin.test' });
    finishMerge(store, noteId, merged, answer);
    expect(store.getState().conflict).toBeNull();

    const server = await noteApi.get<{ content: string; rev: number }>(noteId);
    expect(blockTexts(server.content)).toEqual(['A', 'B2', 'X', 'C']);
    expect(server.rev).toBe(answer.rev);
    expect((await fetchConflictState(noteId, getDeviceId())).conflicted).toBe(false);
  });

  it('another device that loads it is told to merge elsewhere', async () => {
    await conflictWith(envelope(p('theirs')), envelope(p('mine')));
    const load = await loadConflictState(noteId, 'd-third');
    expect(mergeView(load).kind).toBe('elsewhere');
  });

  it('a merge over a head that moved again is refused with 409 and the conflict stays', async () => {
    await conflictWith(envelope(p('A'), p('B2'), p('C')), envelope(p('A'), p('X'), p('C')));
    const state = await fetchConflictState(noteId, getDeviceId());
    await noteApi.update(noteId, { content: envelope(p('A'), p('B3'), p('C')), base_rev: state.head_rev, device_id: OTHER_DEVICE });
    const refused = await submitResolution(noteId, envelope(p('A'), p('X'), p('C')), state.head_rev as number).catch((e: unknown) => e);
    expect(getErrorStatus(refused)).toBe(409);
    const again = await fetchConflictState(noteId, getDeviceId());
    expect(again.conflicted).toBe(true);
    expect(blockTexts(again.head_content)).toEqual(['A', 'B3', 'C']);
  });

  it('asked without content, the answer carries no head content', async () => {
    await conflictWith(envelope(p('theirs')), envelope(p('mine')));
    const state = await fetchConflictState(noteId, getDeviceId(), true);
    expect(state.conflicted).toBe(true);
    expect(state.head_content).toBeUndefined();
  });
});

describe('a false conflict', () => {
  it('the same blocks written differently settle with an empty merge at the head revision', async () => {
    const theirs = envelope(p('A', { textAlign: null }), p('B'));
    const mine = envelope(p('A'), p('B'));
    await conflictWith(theirs, mine);
    const head = await headRev();
    expect(await settleFalseConflict(noteId, mine)).toEqual({ handled: true, serverCleared: true, alignedRev: head });
    expect((await fetchConflictState(noteId, getDeviceId())).conflicted).toBe(false);
    expect((await noteApi.get<{ content: string }>(noteId)).content).toBe(theirs);
  });

  it('different blocks are not settled and nothing is written', async () => {
    await conflictWith(envelope(p('A'), p('B')), envelope(p('A'), p('Y')));
    const head = await headRev();
    expect(await settleFalseConflict(noteId, envelope(p('A'), p('Y')))).toEqual({ handled: false, serverCleared: false });
    expect(await headRev()).toBe(head);
    expect((await fetchConflictState(noteId, getDeviceId())).conflicted).toBe(true);
  });
});

describe('versions', () => {
  it('list the refused copy and the overwritten head; restoring keeps the replaced content as a version', async () => {
    const mine = envelope(p('mine'));
    await conflictWith(envelope(p('theirs')), mine);
    const before = readVersionList(await noteApi.getVersions(noteId));
    const ours = before.find((v) => versionOrigin(v.comment) === 'conflict-ours');
    expect(ours).toBeDefined();
    const content = await noteApi.getVersion<{ content: string }>(noteId, ours!.id);
    expect(content.content).toBe(mine);

    const revBefore = await headRev();
    await noteApi.restoreVersion(noteId, ours!.id);
    const after = readVersionList(await noteApi.getVersions(noteId));
    expect((await noteApi.get<{ content: string }>(noteId)).content).toBe(mine);
    expect(await headRev()).toBeGreaterThan(revBefore);
    const backup = after.find((v) => versionOrigin(v.comment) === 'restore');
    expect(backup).toBeDefined();
    expect((await noteApi.getVersion<{ content: string }>(noteId, backup!.id)).content).toBe(envelope(p('theirs')));
    expect(after[0]!.created_at).toBeGreaterThanOrEqual(after[after.length - 1]!.created_at);
  });
});

describe('collaboration reset', () => {
  it('is accepted for an own note and refused for an unknown one', async () => {
    await expect(noteApi.resetSync(noteId)).resolves.toBeUndefined();
    expect(getErrorStatus(await noteApi.resetSync('no-such-note').catch((e: unknown) => e))).toBe(404);
  });
});

// The attachment routes answer 401 without a token once the server has them (404 before).
const attachmentsServed = (await fetch(`${serverOrigin()}/api/attachments/a_probe_0001/meta`)).status !== 404;

describe.skipIf(!attachmentsServed)('attachments of my side', () => {
  it('an uploaded attachment is present, one never uploaded is gone', async () => {
    const uploaded = await attachmentApi.uploadWithId('a_merge_present_0001', new Blob(['pdf bytes'], { type: 'application/pdf' }), noteId);
    expect(uploaded.id).toBe('a_merge_present_0001');
    expect([...(await goneAttachmentIds(['a_merge_present_0001', 'a_never_uploaded_0001']))]).toEqual(['a_never_uploaded_0001']);
  });
});
