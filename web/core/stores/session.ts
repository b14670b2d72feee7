import { create } from 'zustand';
import { authApi } from '../api/clients/auth';
import type { CaptchaInput, UserProfile } from '../api/clients/auth';
import { userApi } from '../api/clients/users';
import { isDefinitiveAuthFailure } from '../api/errors';
import { refreshAccessToken } from '../api/http';
import { AUTH_PROFILE_KEY, clearTokens, getAccessToken, getRefreshToken, isAccessTokenExpired, setTokens } from '../api/tokens';
import { AUTH_CLEARED_EVENT, onAppEvent } from '../platform/events';
import { readStorageJson, writeStorage } from '../platform/storage';
import { setNotebookMaxDepth, setOfflineOwnerId } from './session-hooks';

export type RegisterBody = Parameters<typeof authApi.register>[0];

export interface AuthState {
  user: UserProfile | null;
  /** A sign-in or registration is running. */
  loading: boolean;
  /** Start-up restoration has finished, with or without a user. */
  initialized: boolean;
  init: () => Promise<void>;
  login: (username: string, password: string, captcha?: CaptchaInput | null) => Promise<UserProfile>;
  register: (body: RegisterBody) => Promise<UserProfile>;
  logout: () => Promise<void>;
  resetSession: () => void;
  refreshUser: () => Promise<void>;
  updateProfile: (body: Record<string, unknown>) => Promise<UserProfile>;
}

/** Timing of start-up restoration and the page reload; replaced in tests. */
export const sessionEnvironment = {
  attempts: 12,
  pauseMs: 700,
  reloadDelayMs: 50,
  reload: (): void => window.location.reload(),
};

const sleep = (ms: number): Promise<void> => new Promise((resolve) => setTimeout(resolve, ms));

function isProfile(value: unknown): value is UserProfile {
  return value !== null && typeof value === 'object' && !Array.isArray(value) && (value as { id?: unknown }).id != null;
}

/** Keeps the last fetched profile for a start-up without the server. */
export function saveCachedProfile(user: UserProfile): void {
  if (isProfile(user)) writeStorage(AUTH_PROFILE_KEY, JSON.stringify(user));
}

export function loadCachedProfile(): UserProfile | null {
  const value = readStorageJson(AUTH_PROFILE_KEY);
  return isProfile(value) ? value : null;
}

/** Tells the offline cache and the notes store who is signed in. */
export function applyUserSettings(user: UserProfile | null): void {
  setOfflineOwnerId(user ? user.id : null);
  if (user && typeof user.notebook_max_depth === 'number') setNotebookMaxDepth(user.notebook_max_depth);
}

// Sign-in, registration and sign-out restart every store from storage and the server.
function reloadSoon(): void {
  setTimeout(() => sessionEnvironment.reload(), sessionEnvironment.reloadDelayMs);
}

let initFlight: Promise<void> | null = null;

export const useAuthStore = create<AuthState>()((set, get) => {
  const signedOut = (): void => {
    clearTokens();
    set({ user: null, initialized: true });
  };

  const restore = async (): Promise<void> => {
    if (!getAccessToken()) {
      set({ user: null, initialized: true });
      return;
    }
    const { attempts, pauseMs } = sessionEnvironment;
    for (let attempt = 1; attempt <= attempts; attempt += 1) {
      try {
        if (isAccessTokenExpired() && getRefreshToken()) await refreshAccessToken();
        const user = await userApi.me();
        set({ user, initialized: true });
        saveCachedProfile(user);
        applyUserSettings(user);
        return;
      } catch (error) {
        if (isDefinitiveAuthFailure(error)) {
          signedOut();
          return;
        }
        // No network, a starting server or a 5xx: try again.
        if (attempt < attempts) await sleep(pauseMs);
      }
    }
    const cached = loadCachedProfile();
    if (cached) {
      set({ user: cached, initialized: true });
      applyUserSettings(cached);
    } else {
      signedOut();
    }
  };

  const signIn = async (call: () => ReturnType<typeof authApi.login>): Promise<UserProfile> => {
    set({ loading: true });
    try {
      const answer = await call();
      // The offline data of whoever was signed in stays theirs: the page works with the new
      // user's own from before the new tokens are stored.
      setOfflineOwnerId(null);
      setTokens(answer.access_token, answer.refresh_token);
      set({ user: answer.user });
      applyUserSettings(answer.user);
      reloadSoon();
      return answer.user;
    } finally {
      set({ loading: false });
    }
  };

  return {
    user: null,
    loading: false,
    initialized: false,

    init: () => {
      if (get().initialized) return Promise.resolve();
      initFlight ??= restore().finally(() => {
        initFlight = null;
      });
      return initFlight;
    },

    login: (username, password, captcha) => signIn(() => authApi.login(username, password, captcha)),

    register: (body) => signIn(() => authApi.register(body)),

    logout: async () => {
      const refreshToken = getRefreshToken();
      if (refreshToken) {
        try {
          await authApi.logout(refreshToken);
        } catch {
          // The token is forgotten here either way; the server lets it expire.
        }
      }
      // Edits still queued wait for this user's next sign-in (on this server); nobody else sees them.
      setOfflineOwnerId(null);
      clearTokens();
      set({ user: null });
      reloadSoon();
    },

    resetSession: () => {
      setOfflineOwnerId(null);
      clearTokens();
      set({ user: null, initialized: true });
    },

    refreshUser: async () => {
      try {
        const user = await userApi.me();
        set({ user });
        applyUserSettings(user);
      } catch {
        // Keeps the profile it has; the next start or refresh tries again.
      }
    },

    updateProfile: async (body) => {
      const user = await userApi.update(body);
      set({ user });
      applyUserSettings(user);
      return user;
    },
  };
});

if (typeof window !== 'undefined') {
  onAppEvent(AUTH_CLEARED_EVENT, () => useAuthStore.getState().resetSession());
}
