// @vitest-environment jsdom
import 'fake-indexeddb/auto';
import { cleanup, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { I18nextProvider } from 'react-i18next';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../../api/http';
import type { SeenRequest } from '../../api/test-adapter';
import type { DocNode } from '../../content/doc';
import { serializeDocContent, serializeHtmlContent } from '../../content/envelope';
import { i18n, i18nReady } from '../../i18n';
import { useNotesStore } from '../../stores/notes';
import { FakeConflictServer, adapterFor } from './fake-conflict-server';
import { VersionHistoryDialog, contentText } from './VersionHistoryDialog';

const p = (text: string): DocNode => ({ type: 'paragraph', content: [{ type: 'text', text }] });
const envelope = (...content: DocNode[]): string => serializeDocContent({ type: 'doc', content });

const originalAdapter = api.defaults.adapter;
let server: FakeConflictServer;
let seen: SeenRequest[];
let onClose: ReturnType<typeof vi.fn>;

beforeEach(async () => {
  await i18nReady;
  await i18n.changeLanguage('en-US');
  server = new FakeConflictServer();
  server.head = envelope(p('current'));
  server.rev = 4;
  const fake = adapterFor(server);
  seen = fake.seen;
  api.defaults.adapter = fake.adapter;
  onClose = vi.fn();
  useNotesStore.setState({ notes: [], currentNoteId: null, currentNote: null, conflict: null });
});

afterEach(() => {
  cleanup();
  api.defaults.adapter = originalAdapter;
  vi.restoreAllMocks();
});

function show() {
  return render(
    <I18nextProvider i18n={i18n}>
      <VersionHistoryDialog noteId="n1" open onClose={onClose as () => void} />
    </I18nextProvider>,
  );
}

const items = () => screen.getAllByTestId('version-item');

describe('VersionHistoryDialog', () => {
  it('lists the versions newest first with their origin, and asks to pick one', async () => {
    server.addVersion(envelope(p('old')), 'nightly');
    server.addVersion(envelope(p('kept')), 'conflict-ours: head rev 3');
    server.addVersion(envelope(p('before')), 'restore: before v1');
    show();
    await waitFor(() => expect(items()).toHaveLength(3));
    expect(items().map((e) => e.firstElementChild?.textContent)).toEqual(['Backup before a restore', 'My copy kept during a conflict', 'Manual snapshot']);
    expect(screen.getByText('Select a version on the left to see its content')).toBeTruthy();
    expect((screen.getByTestId('version-restore') as HTMLButtonElement).disabled).toBe(true);
  });

  it.each<[string, () => void, string, string]>([
    ['no versions', () => undefined, 'versions-empty', 'No saved versions yet'],
    ['the list fails', () => server.fail('GET /notes/n1/versions', { status: 500 }), 'versions-error', 'Couldn’t load the versions'],
    ['the list is not one', () => server.fail('GET /notes/n1/versions', { status: 200, body: { items: null } }), 'versions-error', 'Couldn’t load the versions'],
  ])('%s', async (_what, arrange, testId, text) => {
    arrange();
    show();
    expect((await screen.findByTestId(testId)).textContent).toBe(text);
  });

  it.each<[string, string | null, string, string]>([
    ['a document', envelope(p('first'), p('second')), 'version-preview', 'first\n\nsecond'],
    ['older HTML', serializeHtmlContent('<p>from <b>html</b></p>'), 'version-preview', 'from html'],
    ['pruned content (410)', null, 'version-gone', 'This version’s content is no longer kept'],
  ])('selecting %s shows its text', async (_what, content, testId, text) => {
    const user = userEvent.setup();
    server.addVersion(content, 'nightly');
    show();
    await waitFor(() => expect(items()).toHaveLength(1));
    await user.click(items()[0]!);
    expect((await screen.findByTestId(testId)).textContent).toBe(text);
  });

  it('a failing version load shows the network error', async () => {
    const user = userEvent.setup();
    server.addVersion(envelope(p('x')), 'nightly');
    server.fail('GET /notes/n1/versions/v1', 'network');
    show();
    await waitFor(() => expect(items()).toHaveLength(1));
    await user.click(items()[0]!);
    expect((await screen.findByTestId('version-error')).textContent).toBe('Network error');
  });

  it('a slow earlier selection does not replace the later one', async () => {
    const user = userEvent.setup();
    server.addVersion(envelope(p('slow')), 'nightly');
    server.addVersion(envelope(p('fast')), 'nightly');
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const handler = server.handler;
    server.handler = async (request) => {
      if (request.url === '/notes/n1/versions/v1') await gate;
      return handler(request);
    };
    api.defaults.adapter = adapterFor(server).adapter;
    show();
    await waitFor(() => expect(items()).toHaveLength(2));
    await user.click(items()[1]!); // v1, older, listed second
    await user.click(items()[0]!);
    expect((await screen.findByTestId('version-preview')).textContent).toBe('fast');
    release();
    await new Promise((r) => setTimeout(r, 20));
    expect(screen.getByTestId('version-preview').textContent).toBe('fast');
  });

  it('restore: asks, restores as a new head, keeps the replaced content as a version, reloads the lists and closes', async () => {
    const user = userEvent.setup();
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(true);
    const refreshAll = vi.fn(async () => undefined);
    useNotesStore.setState({ refreshAll });
    server.addVersion(envelope(p('older text')), 'nightly');
    show();
    await waitFor(() => expect(items()).toHaveLength(1));
    await user.click(items()[0]!);
    await user.click(screen.getByTestId('version-restore'));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(confirm).toHaveBeenCalledWith('The current content will be saved as a version first. Restore this version?');
    expect(seen.filter((r) => r.method === 'POST').map((r) => r.url)).toEqual(['/notes/n1/versions/v1/restore']);
    expect(server.head).toBe(envelope(p('older text')));
    expect(server.rev).toBe(5);
    expect(server.versions.map((v) => [v.comment.split(':')[0], v.content])).toEqual([
      ['nightly', envelope(p('older text'))],
      ['restore', envelope(p('current'))],
    ]);
    expect(refreshAll).toHaveBeenCalled();
  });

  it('restore cancelled: nothing is sent', async () => {
    const user = userEvent.setup();
    vi.spyOn(window, 'confirm').mockReturnValue(false);
    server.addVersion(envelope(p('older')), 'nightly');
    show();
    await waitFor(() => expect(items()).toHaveLength(1));
    await user.click(items()[0]!);
    await user.click(screen.getByTestId('version-restore'));
    expect(seen.filter((r) => r.method === 'POST')).toEqual([]);
    expect(onClose).not.toHaveBeenCalled();
  });

  it('restore refused: the failure shows and the dialog stays', async () => {
    const user = userEvent.setup();
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    server.addVersion(envelope(p('older')), 'nightly');
    server.fail('POST /notes/n1/versions/v1/restore', { status: 500 });
    show();
    await waitFor(() => expect(items()).toHaveLength(1));
    await user.click(items()[0]!);
    await user.click(screen.getByTestId('version-restore'));
    expect((await screen.findByRole('alert')).textContent).toBe('Restore failed');
    expect(onClose).not.toHaveBeenCalled();
    expect(server.head).toBe(envelope(p('current')));
  });
});

describe('contentText', () => {
  it.each([
    ['a document', envelope(p('a'), p('b')), 'a\n\nb'],
    ['HTML with markup', serializeHtmlContent('<h1>T</h1><script>x()</script><p>body</p>'), 'Tx()body'],
    ['Markdown', '# md\n\ntext', '# md\n\ntext'],
    ['empty', '', ''],
  ])('%s', (_what, content, text) => {
    expect(contentText(content)).toBe(text);
  });
});
