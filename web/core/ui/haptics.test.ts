// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { type HapticIntensity, type HapticKind, hapticCall, playHaptic, resetHapticsForTests } from './haptics';

afterEach(() => {
  delete window.Capacitor;
  delete window.TavrinHaptic;
  resetHapticsForTests();
});

describe('hapticCall', () => {
  it.each<[HapticKind, HapticIntensity, ReturnType<typeof hapticCall>]>([
    ['heavy', 'off', null],
    ['selection', 'standard', { type: 'selection' }],
    ['selection', 'weak', { type: 'selection' }],
    ['selection', 'strong', { type: 'impact', style: 'LIGHT' }],
    ['light', 'standard', { type: 'impact', style: 'LIGHT' }],
    ['light', 'weak', { type: 'impact', style: 'LIGHT' }],
    ['medium', 'weak', { type: 'impact', style: 'LIGHT' }],
    ['medium', 'strong', { type: 'impact', style: 'HEAVY' }],
    ['heavy', 'strong', { type: 'impact', style: 'HEAVY' }],
    ['soft', 'strong', { type: 'impact', style: 'MEDIUM' }],
    ['success', 'standard', { type: 'notification', notification: 'SUCCESS' }],
    ['error', 'standard', { type: 'notification', notification: 'ERROR' }],
    ['success', 'strong', { type: 'impact', style: 'MEDIUM' }],
    ['warning', 'weak', { type: 'impact', style: 'LIGHT' }],
    ['error', 'strong', { type: 'impact', style: 'HEAVY' }],
  ])('%s at %s', (kind, intensity, expected) => {
    expect(hapticCall(kind, intensity)).toEqual(expected);
  });
});

function nativeWith(plugin: unknown) {
  window.Capacitor = { isNativePlatform: () => true, getPlatform: () => 'ios', Plugins: plugin ? { Haptics: plugin } : {} };
}

describe('playHaptic', () => {
  it('posts the kind name to the native handler outside a Capacitor platform', () => {
    const postMessage = vi.fn();
    window.TavrinHaptic = { postMessage };
    playHaptic('success', 'standard');
    expect(postMessage).toHaveBeenCalledWith('success');
    playHaptic('success', 'off');
    expect(postMessage).toHaveBeenCalledTimes(1);
  });

  it('ignores a failing native handler', () => {
    window.TavrinHaptic = { postMessage: () => { throw new Error('x'); } };
    expect(() => playHaptic('light', 'standard')).not.toThrow();
  });

  it('calls the runtime plugin on a Capacitor platform', async () => {
    const plugin = { impact: vi.fn(async () => {}), notification: vi.fn(async () => {}), selectionChanged: vi.fn(async () => {}) };
    nativeWith(plugin);
    playHaptic('heavy', 'strong');
    playHaptic('warning', 'standard');
    playHaptic('selection', 'weak');
    await Promise.resolve();
    expect(plugin.impact).toHaveBeenCalledWith({ style: 'HEAVY' });
    expect(plugin.notification).toHaveBeenCalledWith({ type: 'WARNING' });
    expect(plugin.selectionChanged).toHaveBeenCalledTimes(1);
  });

  it('remembers a missing plugin and swallows plugin failures', async () => {
    nativeWith(null);
    playHaptic('heavy', 'standard');
    const plugin = { impact: vi.fn(() => Promise.reject(new Error('no motor'))), notification: vi.fn(), selectionChanged: vi.fn() };
    window.Capacitor!.Plugins = { Haptics: plugin };
    playHaptic('heavy', 'standard');
    expect(plugin.impact).not.toHaveBeenCalled();
    resetHapticsForTests();
    playHaptic('heavy', 'standard');
    await Promise.resolve();
    expect(plugin.impact).toHaveBeenCalledTimes(1);
  });

  it('does nothing in an ordinary browser', () => {
    expect(() => playHaptic('heavy', 'strong')).not.toThrow();
  });
});
