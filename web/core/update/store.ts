import { useEffect } from 'react';
import { create } from 'zustand';
import { updateApi } from '../api/clients/system';
import { readStorage, writeStorage } from '../platform/storage';
import { type UpdateStatus, readUpdateStatus } from './types';

export const DISMISSED_VERSION_KEY = 'tavrin.update.dismissed';

export interface UpdateState {
  status: UpdateStatus | null;
  loading: boolean;
  loaded: boolean;
  dismissedVersion: string | null;
  /** Loads the status once per page; a failure lets a later call try again. */
  load: () => Promise<void>;
  /** Asks the server to look for a new version now; failures reach the caller. */
  check: () => Promise<UpdateStatus>;
  /** Hides notices for the status's latest version. */
  dismiss: () => void;
}

export const useUpdateStore = create<UpdateState>()((set, get) => ({
  status: null,
  loading: true,
  loaded: false,
  dismissedVersion: readStorage(DISMISSED_VERSION_KEY),
  async load() {
    if (get().loaded) return;
    set({ loaded: true });
    try {
      const status = readUpdateStatus(await updateApi.status());
      set({ status });
    } catch {
      set({ loaded: false });
    } finally {
      set({ loading: false });
    }
  },
  async check() {
    const status = readUpdateStatus(await updateApi.check());
    set({ status, loaded: true, loading: false });
    return status;
  },
  dismiss() {
    const latest = get().status?.latest;
    if (!latest) return;
    writeStorage(DISMISSED_VERSION_KEY, latest);
    set({ dismissedVersion: latest });
  },
}));

/** An update exists and its version has not been dismissed; drives the settings dot. */
export function hasUndismissedUpdate(status: UpdateStatus | null | undefined, dismissedVersion: string | null | undefined): boolean {
  return !!status && status.hasUpdate === true && !!status.latest && status.latest !== dismissedVersion;
}

/** Loads the status (once per page) and returns it with the dismissal state. */
export function useUpdateStatus(): { status: UpdateStatus | null; loading: boolean; dismiss: () => void; dismissed: boolean } {
  const status = useUpdateStore((s) => s.status);
  const loading = useUpdateStore((s) => s.loading);
  const dismissedVersion = useUpdateStore((s) => s.dismissedVersion);
  const dismiss = useUpdateStore((s) => s.dismiss);
  const load = useUpdateStore((s) => s.load);
  useEffect(() => {
    void load();
  }, [load]);
  const dismissed = !!status?.latest && status.latest === dismissedVersion;
  return { status, loading, dismiss, dismissed };
}
