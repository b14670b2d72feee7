import type { HapticIntensity } from '../stores/ui-prefs';
import { capacitorPlugin, isCapacitorNative } from './native-shell';

export type HapticKind = 'selection' | 'light' | 'soft' | 'rigid' | 'medium' | 'heavy' | 'success' | 'warning' | 'error';
export type { HapticIntensity };

type HapticClass = 'select' | 'impact' | 'notify';

export const HAPTIC_KINDS: Readonly<Record<HapticKind, { cls: HapticClass; level: number }>> = {
  selection: { cls: 'select', level: 0 },
  light: { cls: 'impact', level: 0 },
  soft: { cls: 'impact', level: 0 },
  rigid: { cls: 'impact', level: 1 },
  medium: { cls: 'impact', level: 1 },
  heavy: { cls: 'impact', level: 2 },
  success: { cls: 'notify', level: 0 },
  warning: { cls: 'notify', level: 1 },
  error: { cls: 'notify', level: 2 },
};

const ADJUSTMENT: Readonly<Record<HapticIntensity, number>> = { off: 0, weak: -1, standard: 0, strong: 1 };

const IMPACT_STYLES = ['LIGHT', 'MEDIUM', 'HEAVY'] as const;
const NOTIFICATION_TYPES = ['SUCCESS', 'WARNING', 'ERROR'] as const;

export type HapticCall =
  | { type: 'selection' }
  | { type: 'impact'; style: (typeof IMPACT_STYLES)[number] }
  | { type: 'notification'; notification: (typeof NOTIFICATION_TYPES)[number] };

/** What the haptics plugin is asked for a kind at an intensity; null plays nothing. */
export function hapticCall(kind: HapticKind, intensity: HapticIntensity): HapticCall | null {
  if (intensity === 'off') return null;
  const { cls, level } = HAPTIC_KINDS[kind];
  const c = ADJUSTMENT[intensity];
  if (cls === 'select') return c > 0 ? { type: 'impact', style: 'LIGHT' } : { type: 'selection' };
  if (cls === 'notify' && c === 0) return { type: 'notification', notification: NOTIFICATION_TYPES[level] ?? 'SUCCESS' };
  return { type: 'impact', style: IMPACT_STYLES[Math.min(2, Math.max(0, level + c))] ?? 'MEDIUM' };
}

/** The subset of the runtime's haptics plugin this app calls. */
export interface HapticsPlugin {
  impact(options: { style: string }): Promise<void>;
  notification(options: { type: string }): Promise<void>;
  selectionStart?(): Promise<void>;
  selectionChanged(): Promise<void>;
  selectionEnd?(): Promise<void>;
}

// undefined: not looked up yet; null: looked up and missing (never looked up again).
let plugin: HapticsPlugin | null | undefined;

function hapticsPlugin(): HapticsPlugin | null {
  if (plugin === undefined) {
    try {
      const found = capacitorPlugin<HapticsPlugin>('Haptics');
      plugin = found && typeof found.impact === 'function' ? found : null;
    } catch {
      plugin = null;
    }
  }
  return plugin;
}

/** Forgets the looked-up plugin (tests). */
export function resetHapticsForTests(): void {
  plugin = undefined;
}

async function perform(p: HapticsPlugin, call: HapticCall): Promise<void> {
  if (call.type === 'selection') {
    await p.selectionStart?.();
    await p.selectionChanged();
    await p.selectionEnd?.();
  } else if (call.type === 'notification') {
    await p.notification({ type: call.notification });
  } else {
    await p.impact({ style: call.style });
  }
}

/** A haptic pulse; only native mobile shells have one, everywhere else this does nothing. */
export function playHaptic(kind: HapticKind, intensity: HapticIntensity): void {
  if (intensity === 'off' || typeof window === 'undefined') return;
  const native = isCapacitorNative();
  const handler = window.TavrinHaptic;
  if (!native && handler && typeof handler.postMessage === 'function') {
    try {
      handler.postMessage(kind);
    } catch {
      // A shell that cannot take the message simply gives no pulse.
    }
    return;
  }
  if (!native) return;
  const call = hapticCall(kind, intensity);
  const p = hapticsPlugin();
  if (!call || !p) return;
  perform(p, call).catch(() => {});
}
