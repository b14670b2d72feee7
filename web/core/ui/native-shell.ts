// The Capacitor runtime of the native mobile shells, as far as this app touches it. Absent on
// the desktop and in browsers, where every caller takes its ordinary path.

export interface CapacitorRuntime {
  isNativePlatform?: () => boolean;
  getPlatform?: () => string;
  Plugins?: Record<string, unknown>;
}

declare global {
  interface Window {
    Capacitor?: CapacitorRuntime;
    /** The native shell's own haptic message handler. */
    TavrinHaptic?: { postMessage?: (message: string) => void };
  }
}

export function capacitorRuntime(): CapacitorRuntime | undefined {
  return typeof window === 'undefined' ? undefined : window.Capacitor;
}

/** True inside a native mobile shell's Capacitor runtime. */
export function isCapacitorNative(): boolean {
  try {
    return capacitorRuntime()?.isNativePlatform?.() === true;
  } catch {
    return false;
  }
}

/** A registered native plugin of the runtime, or undefined. */
export function capacitorPlugin<T>(name: string): T | undefined {
  const plugin = capacitorRuntime()?.Plugins?.[name];
  return plugin ? (plugin as T) : undefined;
}
