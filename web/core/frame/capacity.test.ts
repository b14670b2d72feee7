import { describe, expect, it } from 'vitest';
import { CAPACITY_DISMISS_MS, capacityNoticeOf, capacityNoticeVisible, parseDismissedAt } from './capacity';

const HOUR = 3_600_000;
const NOW = 1_700_000_000_000;
const notice = { notice: 'Disk 91 % full', severity: 'warning' };

describe('capacity notice visibility', () => {
  it.each<[string, { deployment_mode?: string; capacity?: unknown } | null, number | null, boolean]>([
    ['never dismissed', { deployment_mode: 'self-hosted', capacity: notice }, null, true],
    ['dismissed 23 h ago stays hidden', { deployment_mode: 'self-hosted', capacity: notice }, NOW - 23 * HOUR, false],
    ['dismissed 24 h ago shows again', { deployment_mode: 'self-hosted', capacity: notice }, NOW - 24 * HOUR, true],
    ['a missing mode counts as self-hosted', { capacity: notice }, null, true],
    ['an empty mode counts as self-hosted', { deployment_mode: '', capacity: notice }, null, true],
    ['cloud servers never show it', { deployment_mode: 'cloud', capacity: notice }, null, false],
    ['the desktop local server never shows it', { deployment_mode: 'local', capacity: notice }, null, false],
    ['no capacity record', { deployment_mode: 'self-hosted', capacity: null }, null, false],
    ['a record without text', { deployment_mode: 'self-hosted', capacity: { severity: 'warning' } }, null, false],
    ['blank text', { deployment_mode: 'self-hosted', capacity: { notice: '  ' } }, null, false],
    ['no server information', null, null, false],
  ])('%s', (_name, info, dismissedAt, visible) => {
    expect(capacityNoticeVisible(info, dismissedAt, NOW)).toBe(visible);
  });

  it('hides for exactly a day', () => {
    expect(CAPACITY_DISMISS_MS).toBe(24 * HOUR);
    const info = { capacity: notice };
    expect(capacityNoticeVisible(info, NOW - CAPACITY_DISMISS_MS + 1, NOW)).toBe(false);
    expect(capacityNoticeVisible(info, NOW - CAPACITY_DISMISS_MS, NOW)).toBe(true);
  });

  it.each([
    ['warning', 'warning'],
    ['info', 'info'],
    ['critical', 'info'],
    [undefined, 'info'],
  ])('severity %s is shown as %s', (severity, shown) => {
    expect(capacityNoticeOf({ capacity: { notice: 'x', severity } })?.severity).toBe(shown);
  });

  it.each([
    [null, null],
    ['', null],
    ['1700000000000', 1_700_000_000_000],
    ['not a time', null],
  ])('stored dismissal %j reads as %j', (stored, at) => {
    expect(parseDismissedAt(stored)).toBe(at);
  });
});
