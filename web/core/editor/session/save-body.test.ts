import { describe, expect, it } from 'vitest';
import { adaptiveSaveTimeoutMs, buildNoteSaveBody } from './save-body';

describe('buildNoteSaveBody', () => {
  it('names the device twice, the page once, and the base revision', () => {
    expect(buildNoteSaveBody({ content: 'c', baseRev: 7, deviceId: 'd-abcdefgh', clientId: 'c-12345678' })).toEqual({
      content: 'c',
      origin_host: 'd-abcdefgh',
      device_id: 'd-abcdefgh',
      client_id: 'c-12345678',
      base_rev: 7,
    });
  });

  it.each([
    ['unknown', undefined],
    ['null', null],
    ['not a number', Number.NaN],
  ])('leaves the base revision out when %s', (_label, baseRev) => {
    expect(buildNoteSaveBody({ content: 'c', baseRev, deviceId: 'd', clientId: 'c' })).not.toHaveProperty('base_rev');
  });

  it('keeps a base revision of 0', () => {
    expect(buildNoteSaveBody({ content: 'c', baseRev: 0, deviceId: 'd', clientId: 'c' }).base_rev).toBe(0);
  });
});

describe('adaptiveSaveTimeoutMs', () => {
  it.each([
    [0, 60_000],
    [149, 60_001],
    [1_000_000, 70_000],
    [24_000_000, 300_000],
    [100_000_000, 300_000],
  ])('%i characters → %i ms', (length, ms) => {
    expect(adaptiveSaveTimeoutMs(length)).toBe(ms);
  });
});
