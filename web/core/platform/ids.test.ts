// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CLIENT_ID_KEY, DEVICE_ID_KEY, getClientId, getDeviceId } from './ids';

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
});
afterEach(() => vi.restoreAllMocks());

describe('getDeviceId', () => {
  it('creates "d-" + 8 base-36 characters once and keeps it', () => {
    const id = getDeviceId();
    expect(id).toMatch(/^d-[0-9a-z]{8}$/);
    expect(localStorage.getItem(DEVICE_ID_KEY)).toBe(id);
    expect(getDeviceId()).toBe(id);
  });

  it('keeps 8 characters even for a short random fraction', () => {
    vi.spyOn(Math, 'random').mockReturnValue(0.5);
    expect(getDeviceId()).toBe('d-i0000000');
  });

  it('uses "d-ephemeral" and stores nothing when storage throws', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    expect(getDeviceId()).toBe('d-ephemeral');
    expect(localStorage.getItem(DEVICE_ID_KEY)).toBeNull();
  });
});

describe('getClientId', () => {
  it('is fixed for the page load and mirrored into session storage', () => {
    const id = getClientId();
    expect(id).toMatch(/^c-[0-9a-z]{8}$/);
    sessionStorage.setItem(CLIENT_ID_KEY, 'c-other');
    expect(getClientId()).toBe(id);
    expect(sessionStorage.getItem(CLIENT_ID_KEY)).toBe(id);
  });
});
