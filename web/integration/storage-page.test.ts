// The storage page against the real stand-in server over HTTP: what the server counts for the
// signed-in user is what the page shows, category by category.
import { cleanup, screen, waitFor } from '@testing-library/react';
import { createElement } from 'react';
import { afterEach, beforeEach, expect, it } from 'vitest';
import { authApi, systemApi } from '../core/api';
import { notebookApi, shelfApi } from '../core/api/clients/library';
import { noteApi } from '../core/api/clients/notes';
import { serializeHtmlContent } from '../core/content/envelope';
import { setTokens } from '../core/api/tokens';
import { renderAt } from '../features/auth/test-support';
import { StorageSettingsPage, formatBytes } from '../features/settings';
import { parseBreakdown } from '../features/settings/storage/format';
import { resetPage, uniqueName } from './session';

beforeEach(resetPage);
afterEach(cleanup);

it('shows the signed-in user\'s usage as the server counts it', async () => {
  const answer = await authApi.register({ username: uniqueName(), password: 'secret-pass-1' });
  setTokens(answer.access_token, answer.refresh_token);
  const shelf = String((await shelfApi.create({ name: 'S' })).id);
  const notebook = String((await notebookApi.create({ shelf_id: shelf, name: 'N', parent_id: null })).id);
  await noteApi.create({ notebook_id: notebook, title: 'big', content: serializeHtmlContent(`<p>${'x'.repeat(6000)}</p>`) });

  const counted = parseBreakdown(await systemApi.storageBreakdown());
  expect(counted.bytes.notes).toBeGreaterThanOrEqual(6000);

  await renderAt('/settings', createElement(StorageSettingsPage));
  await waitFor(() => expect(screen.getByTestId('storage-bytes-notes').textContent).toBe(formatBytes(counted.bytes.notes)));
  expect(screen.getByTestId('storage-bytes-other').textContent).toBe(formatBytes(counted.bytes.other));
  const [number, unit] = formatBytes(counted.total).split(' ');
  expect(screen.getByTestId('storage-total-number').textContent).toBe(number);
  expect(screen.getByTestId('storage-total-unit').textContent).toBe(`${unit} used`);
  expect(Number(screen.getByTestId('storage-donut').dataset.segments)).toBe(counted.bytes.other > 0 ? 2 : 1);
});
