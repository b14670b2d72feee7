// @vitest-environment jsdom
import 'fake-indexeddb/auto';
import { cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_SERVER_INFO, useAuthStore, useServerInfoStore } from '../../core/stores';
import { useNotesStore } from '../../core/stores/notes';
import { renderAt } from '../auth/test-support';
import { SettingsPage } from './index';
import { ImportDialog } from './pages/ImportSettingsPage';

const original = useNotesStore.getState();
const fetchNotebooks = vi.fn(async () => undefined);

beforeEach(() => {
  fetchNotebooks.mockClear();
  useAuthStore.setState({ user: { id: 'u1', username: 'me', role: 'admin' }, initialized: true, loading: false } as never);
  useServerInfoStore.setState({ info: { ...DEFAULT_SERVER_INFO, deployment_mode: 'self-hosted' } } as never);
  useNotesStore.setState({ ...original, notebooks: [], fetchNotebooks });
});
afterEach(() => {
  cleanup();
  useNotesStore.setState(original);
  vi.restoreAllMocks();
});

const notebook = (id: string, name: string, parent: string | null = null) => ({ id, name, parent_id: parent, shelf_id: 's', sort_order: 0, note_count: 0 });
const pick = (files: File[]) => fireEvent.change(screen.getByTestId('import-file-input'), { target: { files } });

describe('import tab', () => {
  it('the settings window shows the import page in its tab and opens the dialog from it', async () => {
    await renderAt('/settings', <SettingsPage />, { tab: 'import' });
    expect(screen.queryByTestId('settings-pending-import')).toBeNull();
    expect(screen.getByTestId('settings-import').textContent).toContain('Import Notes');
    fireEvent.click(screen.getByTestId('import-open'));
    expect(screen.getByTestId('import-dialog')).toBeTruthy();
    expect(fetchNotebooks).toHaveBeenCalledTimes(1);
  });

  it('without notebooks offers only the hint and no import', async () => {
    await renderAt('/settings', <ImportDialog onClose={() => undefined} />);
    const select = screen.getByTestId('import-notebook') as HTMLSelectElement;
    expect(Array.from(select.options).map((o) => [o.value, o.textContent])).toEqual([['', 'Create a notebook first']]);
    expect((screen.getByTestId('import-choose') as HTMLButtonElement).disabled).toBe(true);
  });

  it('switching format changes the description, the accepted files and single or multiple choice', async () => {
    useNotesStore.setState({ notebooks: [notebook('n1', 'One')] as never });
    await renderAt('/settings', <ImportDialog onClose={() => undefined} />);
    const input = () => screen.getByTestId('import-file-input') as HTMLInputElement;
    expect([input().accept, input().multiple, screen.getByTestId('import-format-desc').textContent]).toEqual([
      '.md,.txt',
      true,
      'Choose one or more .md / .txt files; each file becomes a note',
    ]);
    fireEvent.click(screen.getByTestId('import-format-evernote'));
    expect([input().accept, input().multiple, screen.getByTestId('import-format-desc').textContent]).toEqual([
      '.enex',
      false,
      'Choose an .enex file; every note in it is imported',
    ]);
  });

  it('a failed import shows its message; the first notebook is the default target', async () => {
    const importNotes = vi.fn(async () => {
      throw new Error('Network Error');
    });
    useNotesStore.setState({ notebooks: [notebook('n1', 'One'), notebook('n2', 'Two')] as never, importNotes });
    await renderAt('/settings', <ImportDialog onClose={() => undefined} />);
    pick([new File(['# hi'], 'a.md')]);
    await waitFor(() => expect(screen.getByTestId('import-result').textContent).toBe('Network Error'));
    expect(importNotes).toHaveBeenCalledWith('n1', [expect.objectContaining({ title: 'a' })]);
    expect((screen.getByTestId('import-choose') as HTMLButtonElement).disabled).toBe(false);
  });

  it('a click on the dimmed area closes the dialog', async () => {
    const onClose = vi.fn();
    await renderAt('/settings', <ImportDialog onClose={onClose} />);
    const backdrop = screen.getByTestId('import-dialog').closest('[class="animate-fade-in"]') as HTMLElement;
    fireEvent.click(backdrop);
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
