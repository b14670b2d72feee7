import { useEffect, useState } from 'react';
import { capacitorPlugin, capacitorRuntime, isCapacitorNative } from '../ui/native-shell';
import { RELEASE_MANIFEST_URL } from './settings';
import { isNewerVersion } from './version';

export interface MobileStoreUpdate {
  checked: boolean;
  hasUpdate: boolean;
  latest?: string;
  storeUrl?: string;
}

export interface MobileStoreEnv {
  native: boolean;
  /** "ios", "android", … */
  platform: () => string;
  appVersion: () => Promise<string>;
  fetchJson: (url: string) => Promise<unknown>;
  manifestUrl: string;
}

const NONE: MobileStoreUpdate = { checked: true, hasUpdate: false };

const text = (v: unknown): string | undefined => (typeof v === 'string' && v !== '' ? v : undefined);

/** Compares the app's version with the release manifest; any failure counts as no update. */
export async function checkMobileStore(env: MobileStoreEnv): Promise<MobileStoreUpdate> {
  if (!env.native || !env.manifestUrl) return NONE;
  try {
    const ios = env.platform() === 'ios';
    const version = await env.appVersion();
    const manifest = await env.fetchJson(env.manifestUrl);
    const segment = (manifest as Record<string, unknown> | null)?.[ios ? 'ios' : 'android'] as Record<string, unknown> | undefined;
    const latest = text(segment?.latest);
    if (!segment || !latest) return NONE;
    const storeUrl = ios ? text(segment.appStore) : (text(segment.playStore) ?? text(segment.apkUrl));
    return { checked: true, hasUpdate: isNewerVersion(latest, version), latest, storeUrl };
  } catch {
    return NONE;
  }
}

async function fetchJson(url: string): Promise<unknown> {
  const res = await fetch(url, { headers: { Accept: 'application/json' } });
  if (!res.ok) throw new Error(`release manifest: HTTP ${res.status}`);
  return res.json();
}

function runtimeEnv(): MobileStoreEnv {
  return {
    native: isCapacitorNative(),
    platform: () => capacitorRuntime()?.getPlatform?.() ?? '',
    appVersion: async () => {
      const app = capacitorPlugin<{ getInfo(): Promise<{ version?: string }> }>('App');
      if (!app) throw new Error('app information unavailable');
      const info = await app.getInfo();
      if (!info.version) throw new Error('app version unknown');
      return info.version;
    },
    fetchJson,
    manifestUrl: RELEASE_MANIFEST_URL,
  };
}

/** The app-store update of a native mobile shell, checked once per mount. */
export function useMobileStoreUpdate(env?: MobileStoreEnv): MobileStoreUpdate {
  const [state, setState] = useState<MobileStoreUpdate>({ checked: false, hasUpdate: false });
  useEffect(() => {
    let live = true;
    void checkMobileStore(env ?? runtimeEnv()).then((result) => {
      if (live) setState(result);
    });
    return () => {
      live = false;
    };
    // Once per mount: a new env object on a later render does not start another check.
  }, []);
  return state;
}
