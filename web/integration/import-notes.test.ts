// The import dialog against the real stand-in server: an ENEX export with a picture, a table and
// to-dos plus two Markdown files (and a PDF that is skipped) go into a chosen sub-notebook through
// the notes store's bulk create; the stored notes are read back from the server.
import 'fake-indexeddb/auto';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { createElement } from 'react';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { authApi } from '../core/api/clients/auth';
import { notebookApi, shelfApi } from '../core/api/clients/library';
import { noteApi } from '../core/api/clients/notes';
import { setTokens } from '../core/api/tokens';
import { parseNoteContent } from '../core/content/envelope';
import { useNotesStore } from '../core/stores/notes';
import { renderAt } from '../features/auth/test-support';
import { ImportDialog } from '../features/settings/pages/ImportSettingsPage';
import { uniqueName } from './session';
import { type StandInServer, startStandInServer } from './stand-in-server';

// Vitest runs from the web folder.
const fixture = readFileSync(join(process.cwd(), 'features/settings/fixtures/trip.enex'), 'utf8');

let server: StandInServer;
beforeAll(async () => {
  server = await startStandInServer({ TAVRIN_WEB_DIST: '' });
});
afterAll(() => server?.stop());
afterEach(() => cleanup());

interface StoredNote {
  id: string;
  title: string;
  notebook_id: string;
}

async function storedNotes(notebookId: string): Promise<{ title: string; html: string }[]> {
  const list = await noteApi.list<StoredNote>({ notebook_id: notebookId, page_size: 100 } as never);
  const notes = list.items.filter((n) => String(n.notebook_id) === notebookId);
  const full = await Promise.all(notes.map((n) => noteApi.get<{ title: string; content: string }>(n.id)));
  return full.map((n) => ({ title: n.title, html: parseNoteContent(n.content).html })).sort((a, b) => a.title.localeCompare(b.title));
}

function choose(files: File[]) {
  const input = screen.getByTestId('import-file-input') as HTMLInputElement;
  fireEvent.change(input, { target: { files } });
}

describe('import dialog over the real server', () => {
  it('imports an ENEX export and Markdown files into the chosen notebook', async () => {
    window.__TAVRIN_API_BASE__ = server.origin;
    localStorage.clear();
    const account = await authApi.register({ username: uniqueName('import'), password: 'import-pass-1', language: 'en-US' });
    setTokens(account.access_token, account.refresh_token);
    const shelf = String((await shelfApi.create<{ id: string }>({ name: 'Imports' })).id);
    const top = String((await notebookApi.create<{ id: string }>({ shelf_id: shelf, name: 'Top', parent_id: null })).id);
    const child = String((await notebookApi.create<{ id: string }>({ shelf_id: shelf, name: 'Child', parent_id: top })).id);
    useNotesStore.setState({
      notebooks: [
        { id: top, name: 'Top', parent_id: null, shelf_id: shelf, sort_order: 0, note_count: 0 },
        { id: child, name: 'Child', parent_id: top, shelf_id: shelf, sort_order: 0, note_count: 0 },
      ] as never,
    });

    await renderAt('/settings', createElement(ImportDialog, { onClose: () => undefined }));
    const select = screen.getByTestId('import-notebook') as HTMLSelectElement;
    expect(Array.from(select.options).map((o) => o.textContent)).toEqual(['Top', '   └ Child']);
    fireEvent.change(select, { target: { value: child } });

    // Evernote first: one file, not several.
    fireEvent.click(screen.getByTestId('import-format-evernote'));
    expect((screen.getByTestId('import-file-input') as HTMLInputElement).multiple).toBe(false);
    choose([new File([fixture], 'trip.enex', { type: 'application/xml' })]);
    await waitFor(() => expect(screen.getByTestId('import-result').textContent).toBe('Imported 2 notes'));

    // A file that is not an export is refused with a clear message and creates nothing.
    choose([new File(['<!DOCTYPE x [<!ENTITY a SYSTEM "file:///etc/passwd">]><en-export/>'], 'evil.enex')]);
    await waitFor(() => expect(screen.getByTestId('import-result').textContent).toBe('This file is not a valid .enex export'));

    fireEvent.click(screen.getByTestId('import-format-notion'));
    choose([
      new File(['# Groceries\n\n- [ ] milk\n- bread\n\n<script>alert(1)</script>'], 'groceries.md'),
      new File(['plain words <img src=x onerror=alert(2)>'], 'diary.txt'),
      new File(['%PDF-1.7'], 'scan.pdf'),
    ]);
    await waitFor(() => expect(screen.getByTestId('import-result').textContent).toBe('Imported 2 notes, skipped 1 file'));

    const notes = await storedNotes(child);
    expect(notes.map((n) => n.title)).toEqual(['diary', 'groceries', 'Trip plan', 'Untitled']);
    const trip = notes.find((n) => n.title === 'Trip plan')?.html ?? '';
    expect(trip).toMatch(/<img src="data:image\/png;base64,iVBOR[^"]+" width="320">/);
    expect(trip).toContain('<td>Lisbon</td>');
    expect(trip).toContain('<li data-type="taskItem" data-checked="true"><p>Book flights</p></li>');
    expect(trip).toContain('<span data-inline-checkbox="true" checked="true"></span>');
    const groceries = notes.find((n) => n.title === 'groceries')?.html ?? '';
    expect(groceries).toContain('<h1>Groceries</h1>');
    expect(groceries).not.toContain('<script');
    const diary = notes.find((n) => n.title === 'diary')?.html ?? '';
    expect(diary).toContain('&lt;img src=x onerror=alert(2)&gt;');
    expect(await storedNotes(top)).toEqual([]);
  });
});
