// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { COLLAB_ENABLED_KEY, collabEnabledFor, isTemporaryNoteId, noteDatabaseName } from './settings';

afterEach(() => localStorage.clear());

describe('collabEnabledFor', () => {
  it.each<[string | null, number | null | undefined, boolean]>([
    ['true', 0, true],
    ['true', 500_000, true],
    ['true', 500_001, false],
    ['true', undefined, true], // no content counts as empty
    ['true', null, true],
    [null, 10, false], // switch absent
    ['false', 10, false],
    ['1', 10, false], // only the exact text "true" switches it on
    ['TRUE', 10, false],
  ])('switch %j, content length %j → %j', (stored, length, expected) => {
    if (stored !== null) localStorage.setItem(COLLAB_ENABLED_KEY, stored);
    expect(collabEnabledFor(length)).toBe(expected);
  });
});

describe('note ids', () => {
  it.each([
    ['local_1', true],
    ['__opt_1700000000000', true],
    ['42', false],
    ['note_local_1', false],
    ['', false],
  ])('%j temporary: %j', (id, temporary) => {
    expect(isTemporaryNoteId(id)).toBe(temporary);
  });

  it('names the local database after the note', () => {
    expect(noteDatabaseName('42')).toBe('tavrin-note-42');
  });
});
