// @vitest-environment jsdom
import 'fake-indexeddb/auto';
import { act, cleanup, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { I18nextProvider } from 'react-i18next';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../../api/http';
import type { SeenRequest } from '../../api/test-adapter';
import type { DocNode } from '../../content/doc';
import { parseNoteContent, serializeDocContent, serializeHtmlContent } from '../../content/envelope';
import { i18n, i18nReady } from '../../i18n';
import { dispatchAppEvent, onAppEvent } from '../../platform/events';
import { setOfflineOwnerId } from '../../offline/page';
import { getClientId, getDeviceId } from '../../platform/ids';
import { useNotesStore } from '../../stores/notes';
import { SAVE_EVENT, type SaveStatusDetail } from '../session/save-status';
import { FakeConflictServer, adapterFor } from './fake-conflict-server';
import { MergeDialog, NOTE_PRESENCE_EVENT, NOTE_UPDATED_EVENT } from './MergeDialog';

const p = (text: string): DocNode => ({ type: 'paragraph', content: [{ type: 'text', text }] });
const envelope = (...content: DocNode[]): string => serializeDocContent({ type: 'doc', content });
const blockTexts = (content: string): string[] => (parseNoteContent(content).json?.content ?? []).map((n) => n.content?.[0]?.text ?? '?');

const originalAdapter = api.defaults.adapter;
let server: FakeConflictServer;
let seen: SeenRequest[];
let onClose: ReturnType<typeof vi.fn>;

beforeEach(async () => {
  await i18nReady;
  await i18n.changeLanguage('en-US');
  server = new FakeConflictServer();
  server.head = envelope(p('A'), p('B'), p('C'));
  server.rev = 6;
  const fake = adapterFor(server);
  seen = fake.seen;
  api.defaults.adapter = fake.adapter;
  onClose = vi.fn();
  const note = { id: 'n1', notebook_id: 'b1', title: 'Plan', content: envelope(p('A'), p('X'), p('C')), created_at: 1, updated_at: 1, rev: 5, baseRev: 5, dirty: true };
  useNotesStore.setState({ notes: [note], currentNoteId: 'n1', currentNote: note, conflict: { noteId: 'n1', headRev: 6, oursVersionId: 'v1', at: 1 } });
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterEach(() => {
  cleanup();
  api.defaults.adapter = originalAdapter;
  vi.restoreAllMocks();
});

function show(noteId = 'n1') {
  return render(
    <I18nextProvider i18n={i18n}>
      <MergeDialog noteId={noteId} open onClose={onClose as () => void} />
    </I18nextProvider>,
  );
}

const patches = () => seen.filter((r) => r.method === 'PATCH');
const submitButton = () => screen.getByTestId('merge-submit');
const changes = () => screen.getAllByTestId('merge-change');

describe('a real conflict', () => {
  beforeEach(() => {
    server.refuse(getDeviceId(), envelope(p('A'), p('X'), p('C')));
  });

  it('shows the differing stretch between the equal ones', async () => {
    show();
    await screen.findByTestId('merge-compare');
    expect(screen.getAllByTestId('merge-same').map((e) => e.textContent)).toEqual(['1 unchanged', '1 unchanged']);
    expect(changes()).toHaveLength(1);
    expect(within(changes()[0]!).getByTestId('merge-left').textContent).toBe('B');
    expect(within(changes()[0]!).getByTestId('merge-right').textContent).toBe('X');
    expect(screen.getByText('Server version (theirs)')).toBeTruthy();
  });

  it.each<[string, string | null, string[]]>([
    ['nothing chosen: the server side', null, ['A', 'B', 'C']],
    ['mine', 'Use mine', ['A', 'X', 'C']],
    ['both', 'Keep both', ['A', 'B', 'X', 'C']],
    ['all mine', 'All mine', ['A', 'X', 'C']],
  ])('%s: saved over the server head as the merge', async (_what, button, expected) => {
    const user = userEvent.setup();
    const statuses: string[] = [];
    const off = onAppEvent<SaveStatusDetail>(SAVE_EVENT, (d) => statuses.push(d.state));
    show();
    await screen.findByTestId('merge-compare');
    if (button) await user.click(screen.getByRole('button', { name: button }));
    await user.click(submitButton());
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    off();
    const body = patches()[0]!.body as Record<string, unknown>;
    expect(blockTexts(body.content as string)).toEqual(expected);
    expect(body).toMatchObject({ base_rev: 6, origin_host: window.location.host, device_id: getDeviceId(), client_id: getClientId(), resolve_conflict: true });
    expect(server.conflicts.size).toBe(0);
    expect(blockTexts(server.head)).toEqual(expected);
    const state = useNotesStore.getState();
    expect(state.conflict).toBeNull();
    expect(state.currentNote).toMatchObject({ content: body.content, baseRev: server.rev, conflicted: false });
    expect(statuses).toContain('saved');
  });

  it('the head moved before the submit: the stale-head text, fresh hunks, choices back on the server side', async () => {
    const user = userEvent.setup();
    show();
    await screen.findByTestId('merge-compare');
    await user.click(screen.getByRole('button', { name: 'Use mine' }));
    // Someone else saves meanwhile.
    server.head = envelope(p('A'), p('B2'), p('C'));
    server.rev = 7;
    await user.click(submitButton());
    expect((await screen.findByTestId('merge-submit-error')).textContent).toBe('The server’s copy changed while you were merging. Please choose again against the latest version.');
    await waitFor(() => expect(within(changes()[0]!).getByTestId('merge-left').textContent).toBe('B2'));
    expect(screen.getByRole('button', { name: 'Use theirs' }).getAttribute('aria-pressed')).toBe('true');
    expect(onClose).not.toHaveBeenCalled();
    expect(server.conflicts.size).toBe(1);
    await user.click(submitButton());
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(blockTexts(server.head)).toEqual(['A', 'B2', 'C']);
  });

  it('another failure keeps the dialog with the network error', async () => {
    const user = userEvent.setup();
    server.fail('PATCH /notes/n1', { status: 500 });
    show();
    await screen.findByTestId('merge-compare');
    await user.click(submitButton());
    expect((await screen.findByTestId('merge-submit-error')).textContent).toBe('Network error');
    expect(onClose).not.toHaveBeenCalled();
    expect(useNotesStore.getState().conflict).not.toBeNull();
  });

  it('someone editing: submit waits, with the editing windows named', async () => {
    const user = userEvent.setup();
    server.peers = [
      { clientId: getClientId(), state: 'editing' },
      { clientId: 'c-abcdefgh', state: 'editing' },
      { clientId: 'c-viewer', state: 'viewing' },
    ];
    show();
    await screen.findByTestId('merge-compare');
    expect(screen.getByTestId('merge-wait-peer').textContent).toContain('Editing: this window、another window (c-abcd)');
    expect((submitButton() as HTMLButtonElement).disabled).toBe(true);
    act(() => dispatchAppEvent(NOTE_PRESENCE_EVENT, { noteId: 'n1', peers: [{ clientId: 'c-abcdefgh', state: 'viewing' }] }));
    expect(screen.queryByTestId('merge-wait-peer')).toBeNull();
    expect((submitButton() as HTMLButtonElement).disabled).toBe(false);
    act(() => dispatchAppEvent(NOTE_PRESENCE_EVENT, { noteId: 'other', peers: [{ clientId: 'c-x', state: 'editing' }] }));
    expect(screen.queryByTestId('merge-wait-peer')).toBeNull();
    await user.click(submitButton());
    await waitFor(() => expect(onClose).toHaveBeenCalled());
  });

  it('the head changes while open: a note, and the new head is shown', async () => {
    show();
    await screen.findByTestId('merge-compare');
    server.head = envelope(p('A'), p('B3'), p('C'));
    server.rev = 8;
    act(() => dispatchAppEvent(NOTE_UPDATED_EVENT, { noteId: 'n1' }));
    expect(await screen.findByTestId('merge-head-changed')).toBeTruthy();
    await waitFor(() => expect(within(changes()[0]!).getByTestId('merge-left').textContent).toBe('B3'));
  });
});

describe('what else the dialog can find', () => {
  it('the same blocks written differently: the no-difference note, and the head is saved as the merge', async () => {
    const user = userEvent.setup();
    server.head = serializeDocContent({ type: 'doc', content: [{ type: 'paragraph', attrs: { textAlign: null }, content: [{ type: 'text', text: 'A' }] }] });
    server.refuse(getDeviceId(), envelope(p('A')));
    show();
    expect(await screen.findByTestId('merge-no-diff')).toBeTruthy();
    expect(screen.queryByTestId('merge-change')).toBeNull();
    await user.click(submitButton());
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(blockTexts((patches()[0]!.body as { content: string }).content)).toEqual(['A']);
    expect(server.conflicts.size).toBe(0);
  });

  it('only the font size differs: both is disabled and the format note shows', async () => {
    const sized = (size: string) => envelope({ type: 'paragraph', content: [{ type: 'text', text: 'hello', marks: [{ type: 'textStyle', attrs: { fontSize: size } }] }] });
    server.head = sized('12px');
    server.refuse(getDeviceId(), sized('20px'));
    show();
    await screen.findByTestId('merge-compare');
    expect(screen.getByText('The two sides differ only in formatting.')).toBeTruthy();
    const both = screen.getByRole('button', { name: 'Keep both' }) as HTMLButtonElement;
    expect(both.disabled).toBe(true);
    expect(both.title).toBe('Both sides read the same; keeping both would duplicate the text.');
  });

  it.each<[string, () => void, string, string]>([
    ['another device refused', () => server.refuse('d-other', envelope(p('Z'))), 'merge-elsewhere', 'The conflicting changes were made on another device. Merge them there.'],
    ['my version was pruned', () => server.refuse(getDeviceId(), envelope(p('Z'))) && server.versions.forEach((v) => (v.content = null)), 'merge-version-gone', 'Your refused copy is no longer kept on the server and cannot be merged.'],
    ['my side is HTML', () => server.refuse(getDeviceId(), serializeHtmlContent('<p>Z</p>')), 'merge-unsupported', 'This note’s format can’t be compared block by block, so it can’t be merged here.'],
    ['the load fails', () => server.fail('GET /notes/n1/conflict', 'network'), 'merge-error', 'Network error'],
  ])('%s', async (_what, arrange, testId, text) => {
    arrange();
    show();
    expect((await screen.findByTestId(testId)).textContent).toBe(text);
    expect(screen.queryByTestId('merge-submit')).toBeNull();
  });

  it('already resolved: said so, the conflict leaves the store and the status is saved', async () => {
    const statuses: string[] = [];
    const off = onAppEvent<SaveStatusDetail>(SAVE_EVENT, (d) => statuses.push(d.state));
    show();
    expect((await screen.findByTestId('merge-already-resolved')).textContent).toBe('This conflict has already been resolved.');
    off();
    expect(useNotesStore.getState().conflict).toBeNull();
    expect(statuses).toEqual(['saved']);
  });

  it('gone attachments are named in the preview', async () => {
    server.refuse(getDeviceId(), envelope(p('A'), { type: 'attachment', attrs: { src: 'attachment:a_gone', name: 'report.pdf' } }, p('C')));
    server.goneAttachments.add('a_gone');
    show();
    await screen.findByTestId('merge-compare');
    expect(within(changes()[0]!).getByTestId('merge-right').textContent).toContain('Attachment no longer exists: report.pdf');
  });
});

// Words this device kept as the local side of a conflict must be what the dialog offers as
// "mine", whatever the server kept: the newest words can live only in the local copy.
describe('the local side kept on this device', () => {
  const db = () => useNotesStore.context.db;
  beforeEach(() => setOfflineOwnerId('u-merge'));
  afterEach(async () => {
    for (const op of await db().listNoteOps()) if (op.id !== undefined) await db().deleteNoteOp(op.id);
    await db().deleteCachedNote('n1');
    useNotesStore.context.queued = new Set();
    useNotesStore.setState({ conflict: null, syncingPending: false, hasPending: false });
    setOfflineOwnerId(null);
  });

  const local = envelope(p('A'), p('X'), p('Y'), p('C'));

  it.each<[string, () => Promise<void>, boolean]>([
    [
      'words typed while a replayed edit was on its way, then answered 409',
      async () => {
        const sent = envelope(p('A'), p('X'), p('C'));
        await db().queueNoteOp({ noteId: 'n1', op: 'update', data: { content: sent, base_rev: 5, updated_at: Date.now() }, createdAt: Date.now() });
        let typed = false;
        api.defaults.adapter = adapterFor({
          handler: async (request) => {
            if (!typed && request.method === 'PATCH') {
              typed = true;
              await useNotesStore.getState().updateNote('n1', { content: local, base_rev: 5 });
            }
            return server.handler(request);
          },
        }).adapter;
        await useNotesStore.getState().syncPendingOps();
        api.defaults.adapter = adapterFor(server).adapter;
        // The server kept what was sent; the newer words are only here.
        expect(blockTexts(server.versions.at(-1)!.content!)).toEqual(['A', 'X', 'C']);
      },
      true,
    ],
    [
      'an edit without a base, older than the server copy, kept without a server-side version',
      async () => {
        await db().queueNoteOp({ noteId: 'n1', op: 'update', data: { content: local, updated_at: 1 }, createdAt: 1 });
        await useNotesStore.getState().syncPendingOps();
        expect(server.conflicts.size).toBe(0);
      },
      false,
    ],
  ])('%s: the merge offers the local words and sends them', async (_what, arrange, serverConflict) => {
    await arrange();
    expect(await db().getCachedNote('n1')).toMatchObject({ content: local, conflicted: true });
    expect(server.conflicts.size > 0).toBe(serverConflict);
    const user = userEvent.setup();
    const statuses: string[] = [];
    const off = onAppEvent<SaveStatusDetail>(SAVE_EVENT, (d) => statuses.push(d.state));
    show();
    await screen.findByTestId('merge-compare');
    expect(statuses).not.toContain('saved');
    expect(changes().map((c) => within(c).getByTestId('merge-right').textContent)).toEqual(['XY']);
    await user.click(screen.getByRole('button', { name: 'All mine' }));
    await user.click(submitButton());
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    off();
    expect(blockTexts(server.head)).toEqual(['A', 'X', 'Y', 'C']);
    await waitFor(async () => expect(await db().getCachedNote('n1')).toMatchObject({ content: server.head, conflicted: false, syncStatus: 'synced' }));
    expect(statuses).toContain('saved');
  });
});
