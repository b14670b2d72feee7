import { describe, expect, it } from 'vitest';
import { RECONNECT_MAX_MS, closeAction, reconnectDelay } from './reconnect';

describe('closeAction', () => {
  it.each<[number | null, 'stop' | 'reconnect']>([
    [4403, 'stop'], // no access
    [4404, 'stop'], // no such note
    [1008, 'stop'], // policy violation
    [4401, 'reconnect'], // spent or expired ticket: a new ticket helps
    [1000, 'reconnect'],
    [1001, 'reconnect'], // server going away
    [1006, 'reconnect'], // refused upgrade or cut connection
    [1011, 'reconnect'],
    [4400, 'reconnect'],
    [4500, 'reconnect'],
    [null, 'reconnect'], // the provider's own idle close
  ])('close code %s → %s', (code, action) => {
    expect(closeAction(code)).toBe(action);
  });
});

describe('reconnectDelay', () => {
  it.each([
    [0, 1000],
    [1, 2000],
    [2, 4000],
    [3, 8000],
    [4, 16_000],
    [5, 30_000],
    [6, 30_000],
    [40, 30_000],
    [5000, 30_000],
  ])('after %i failures waits %i ms', (failures, delay) => {
    expect(reconnectDelay(failures)).toBe(delay);
  });

  it('never exceeds the cap nor goes below a second', () => {
    for (let n = -3; n < 2000; n++) {
      const delay = reconnectDelay(n);
      expect(delay).toBeGreaterThanOrEqual(1000);
      expect(delay).toBeLessThanOrEqual(RECONNECT_MAX_MS);
    }
  });
});
