// @vitest-environment jsdom
import { act, cleanup, renderHook } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useUiPrefsStore } from '../stores/ui-prefs';
import { FEEDBACK_EVENTS, FeedbackSoundProvider, useFeedback } from './feedback';

afterEach(() => {
  cleanup();
  delete window.TavrinHaptic;
  act(() => useUiPrefsStore.getState().setHapticIntensity('standard'));
});

function setup() {
  const play = vi.fn();
  const postMessage = vi.fn();
  window.TavrinHaptic = { postMessage };
  const wrapper = ({ children }: { children: ReactNode }) => <FeedbackSoundProvider play={play}>{children}</FeedbackSoundProvider>;
  const { result } = renderHook(() => useFeedback(), { wrapper });
  return { play, postMessage, result };
}

describe('useFeedback', () => {
  it.each([
    ['noteCreate', 'create', 'medium'],
    ['syncEmpty', 'sync-empty', undefined],
    ['warning', undefined, 'warning'],
    ['navTick', 'tick', 'selection'],
  ] as const)('%s plays its sound and haptic', (event, sound, haptic) => {
    const { play, postMessage, result } = setup();
    result.current(event);
    expect(play.mock.calls).toEqual(sound ? [[sound]] : []);
    expect(postMessage.mock.calls).toEqual(haptic ? [[haptic]] : []);
  });

  it('follows the haptic intensity preference', () => {
    const { postMessage, result } = setup();
    act(() => useUiPrefsStore.getState().setHapticIntensity('off'));
    result.current('delete');
    expect(postMessage).not.toHaveBeenCalled();
  });

  it('keeps going when the sound fails', () => {
    const { play, postMessage, result } = setup();
    play.mockImplementation(() => {
      throw new Error('audio blocked');
    });
    expect(() => result.current('taskDone')).not.toThrow();
    expect(postMessage).toHaveBeenCalledWith('success');
  });

  it('names a sound or a haptic for every event', () => {
    for (const entry of Object.values(FEEDBACK_EVENTS)) expect(entry.sound ?? entry.haptic).toBeTruthy();
  });
});
