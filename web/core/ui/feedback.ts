import { createContext, createElement, type ReactNode, useCallback, useContext } from 'react';
import { useUiPrefsStore } from '../stores/ui-prefs';
import { type HapticKind, playHaptic } from './haptics';

/** Sounds that feedback events play (the sound module owns the files). */
export type FeedbackSound =
  | 'create'
  | 'checkbox'
  | 'star'
  | 'delete'
  | 'send'
  | 'draft'
  | 'tick'
  | 'new-mail'
  | 'sync-empty'
  | 'refresh'
  | 'pick'
  | 'drop'
  | 'menu'
  | 'swipe-delete'
  | 'ai-done';

export const FEEDBACK_EVENTS = {
  noteCreate: { sound: 'create', haptic: 'medium' },
  taskDone: { sound: 'checkbox', haptic: 'success' },
  star: { sound: 'star', haptic: 'light' },
  delete: { sound: 'delete', haptic: 'medium' },
  deleteHeavy: { sound: 'delete', haptic: 'heavy' },
  mailSend: { sound: 'send', haptic: 'success' },
  draftSave: { sound: 'draft', haptic: 'soft' },
  navTick: { sound: 'tick', haptic: 'selection' },
  newMail: { sound: 'new-mail', haptic: 'light' },
  syncEmpty: { sound: 'sync-empty', haptic: null },
  refresh: { sound: 'refresh', haptic: 'light' },
  dragPick: { sound: 'pick', haptic: 'selection' },
  dragDrop: { sound: 'drop', haptic: 'light' },
  menu: { sound: 'menu', haptic: 'medium' },
  swipeDelete: { sound: 'swipe-delete', haptic: 'medium' },
  aiDone: { sound: 'ai-done', haptic: 'success' },
  warning: { sound: null, haptic: 'warning' },
  error: { sound: null, haptic: 'error' },
} as const satisfies Record<string, { sound: FeedbackSound | null; haptic: HapticKind | null }>;

export type FeedbackEvent = keyof typeof FEEDBACK_EVENTS;

/** Plays a named sound, honouring the sound preference; provided by the sound module. */
export type SoundPlayer = (sound: FeedbackSound) => void;

const noSound: SoundPlayer = () => {};
const SoundPlayerContext = createContext<SoundPlayer>(noSound);

/** Supplies the sound player that feedback uses below it (without one, feedback is silent). */
export function FeedbackSoundProvider({ play, children }: { play: SoundPlayer; children?: ReactNode }) {
  return createElement(SoundPlayerContext.Provider, { value: play }, children);
}

/** A function that turns a named user event into its sound and haptic pulse. */
export function useFeedback(): (event: FeedbackEvent) => void {
  const play = useContext(SoundPlayerContext);
  const intensity = useUiPrefsStore((s) => s.hapticIntensity);
  return useCallback(
    (event: FeedbackEvent) => {
      const entry = FEEDBACK_EVENTS[event];
      if (!entry) return;
      if (entry.sound) {
        try {
          play(entry.sound);
        } catch {
          // Sound is decoration: a failure never interrupts the action.
        }
      }
      if (entry.haptic) playHaptic(entry.haptic, intensity);
    },
    [play, intensity],
  );
}
