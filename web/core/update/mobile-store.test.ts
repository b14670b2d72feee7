import { describe, expect, it, vi } from 'vitest';
import { type MobileStoreEnv, checkMobileStore } from './mobile-store';

const env = (over: Partial<MobileStoreEnv>): MobileStoreEnv => ({
  native: true,
  platform: () => 'android',
  appVersion: async () => '1.2.0',
  fetchJson: async () => ({}),
  manifestUrl: 'https://releases.example.test/manifest.json',
  ...over,
});

const manifest = {
  ios: { latest: '1.3.0', appStore: 'https://apps.example.test/tavrin' },
  android: { latest: '1.2.0', playStore: '', apkUrl: 'https://releases.example.test/tavrin.apk' },
};

describe('checkMobileStore', () => {
  it.each<[string, Partial<MobileStoreEnv>, Awaited<ReturnType<typeof checkMobileStore>>]>([
    ['outside a native platform: checked, no update', { native: false }, { checked: true, hasUpdate: false }],
    ['without a manifest address: no update', { manifestUrl: '' }, { checked: true, hasUpdate: false }],
    ['iOS newer in the store', { platform: () => 'ios', fetchJson: async () => manifest }, { checked: true, hasUpdate: true, latest: '1.3.0', storeUrl: 'https://apps.example.test/tavrin' }],
    ['Android same version, APK address as fallback', { fetchJson: async () => manifest }, { checked: true, hasUpdate: false, latest: '1.2.0', storeUrl: 'https://releases.example.test/tavrin.apk' }],
    ['a segment without latest fails', { fetchJson: async () => ({ android: { playStore: 'x' } }) }, { checked: true, hasUpdate: false }],
    ['a failed download fails', { fetchJson: async () => { throw new Error('HTTP 503'); } }, { checked: true, hasUpdate: false }],
    ['an unknown app version fails', { appVersion: async () => { throw new Error('no info'); } }, { checked: true, hasUpdate: false }],
  ])('%s', async (_what, over, expected) => {
    await expect(checkMobileStore(env(over))).resolves.toEqual(expected);
  });

  it('does not fetch outside a native platform', async () => {
    const fetchJson = vi.fn();
    await checkMobileStore(env({ native: false, fetchJson }));
    expect(fetchJson).not.toHaveBeenCalled();
  });
});
