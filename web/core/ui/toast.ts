import { create } from 'zustand';

export type ToastKind = 'success' | 'error' | 'info';

export interface ToastAction {
  label: string;
  run: () => void;
}

export interface ToastRecord {
  id: string;
  message: string;
  kind: ToastKind;
  action?: ToastAction;
}

export const TOAST_MS = 2600;
export const TOAST_WITH_ACTION_MS = 9000;

interface ToastState {
  toasts: ToastRecord[];
  show: (message: string, kind: ToastKind, action?: ToastAction) => string;
  dismiss: (id: string) => void;
  /** Runs a toast's action once and removes the toast. */
  runAction: (id: string) => void;
}

function newToastId(): string {
  let suffix = '';
  while (suffix.length < 5) suffix += Math.floor(Math.random() * 36).toString(36);
  return `${Date.now()}-${suffix}`;
}

// Per toast: its removal timer. Kept beside the store so that a toast expires even while no
// host is mounted, and so that dismissing one early stops its timer.
const timers = new Map<string, ReturnType<typeof setTimeout>>();

export const useToastStore = create<ToastState>()((set, get) => ({
  toasts: [],
  show(message, kind, action) {
    let id = newToastId();
    while (get().toasts.some((t) => t.id === id)) id = newToastId();
    const record: ToastRecord = action ? { id, message, kind, action } : { id, message, kind };
    set((s) => ({ toasts: [...s.toasts, record] }));
    timers.set(
      id,
      setTimeout(() => get().dismiss(id), action ? TOAST_WITH_ACTION_MS : TOAST_MS),
    );
    return id;
  },
  dismiss(id) {
    const timer = timers.get(id);
    if (timer !== undefined) clearTimeout(timer);
    timers.delete(id);
    if (get().toasts.some((t) => t.id === id)) set((s) => ({ toasts: s.toasts.filter((t) => t.id !== id) }));
  },
  runAction(id) {
    const record = get().toasts.find((t) => t.id === id);
    if (!record) return;
    // Removed first, so a second click that arrives before the re-render cannot run it again.
    get().dismiss(id);
    try {
      record.action?.run();
    } catch (error) {
      console.error('[toast] action failed:', error);
    }
  },
}));

/** Transient messages at the bottom of the window. */
export const toast = {
  success: (message: string): string => useToastStore.getState().show(message, 'success'),
  error: (message: string): string => useToastStore.getState().show(message, 'error'),
  info: (message: string, action?: ToastAction): string => useToastStore.getState().show(message, 'info', action),
};
