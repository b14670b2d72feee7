import { describe, expect, it } from 'vitest';
import { updateAction } from './action';
import type { UpdateStatus } from './types';

const base: UpdateStatus = { current: '1.0.0', latest: '1.1.0', hasUpdate: true, deploy: 'docker', viewerIsAdmin: true };
const DEFAULT = 'https://downloads.example.test/';

describe('updateAction', () => {
  it.each<[string, UpdateStatus | null, string | undefined, ReturnType<typeof updateAction>]>([
    ['a store address wins', { ...base, hasUpdate: false }, 'https://store.example.test/app', { kind: 'download', url: 'https://store.example.test/app' }],
    ['no status is up to date', null, undefined, { kind: 'upToDate' }],
    ['no update is up to date', { ...base, hasUpdate: false }, undefined, { kind: 'upToDate' }],
    ['a download deployment downloads the release', { ...base, deploy: 'desktop-win', releaseUrl: 'https://r.example.test/1.1' }, undefined, { kind: 'download', url: 'https://r.example.test/1.1' }],
    ['a download deployment without release address uses the default', { ...base, deploy: 'unknown', viewerIsAdmin: false }, undefined, { kind: 'download', url: DEFAULT }],
    [
      'an administrator gets the command',
      { ...base, upgradeHint: { kind: 'command', command: 'docker pull x', text: 'Run', docUrl: 'https://doc.example.test' } },
      undefined,
      { kind: 'command', command: 'docker pull x', text: 'Run', docUrl: 'https://doc.example.test' },
    ],
    ['a hint with a download address downloads', { ...base, upgradeHint: { kind: 'download', downloadUrl: 'https://d.example.test' } }, undefined, { kind: 'download', url: 'https://d.example.test' }],
    ['a command hint without command falls to the doc', { ...base, upgradeHint: { kind: 'command', text: 'See docs' } }, undefined, { kind: 'doc', docUrl: DEFAULT, text: 'See docs' }],
    ['no hint gives the doc with the default address', base, undefined, { kind: 'doc', docUrl: DEFAULT, text: undefined }],
    ['anybody else contacts the administrator', { ...base, viewerIsAdmin: false, upgradeHint: { kind: 'command', command: 'x' } }, undefined, { kind: 'contactAdmin' }],
  ])('%s', (_what, status, storeUrl, expected) => {
    expect(updateAction(status, storeUrl, DEFAULT)).toEqual(expected);
  });
});
