import { describe, expect, it } from 'vitest';
import { rowMenuEntries } from './row-menu-entries';

describe('rowMenuEntries', () => {
  it.each<[string, { trash: boolean; meeting: boolean }, string[]]>([
    ['a note', { trash: false, meeting: false }, ['duplicate', 'moveToTrash']],
    ['a meeting note: no duplicate', { trash: false, meeting: true }, ['moveToTrash']],
    ['in the trash: only restore and delete for good', { trash: true, meeting: false }, ['restore', 'permanentDelete']],
    ['a meeting note in the trash', { trash: true, meeting: true }, ['restore', 'permanentDelete']],
  ])('%s', (_what, context, actions) => {
    expect(rowMenuEntries(context).map((entry) => entry.action)).toEqual(actions);
  });

  it('the destructive entries are marked red', () => {
    expect(rowMenuEntries({ trash: false, meeting: false }).filter((e) => e.danger).map((e) => e.action)).toEqual(['moveToTrash']);
    expect(rowMenuEntries({ trash: true, meeting: false }).filter((e) => e.danger).map((e) => e.action)).toEqual(['permanentDelete']);
  });
});
