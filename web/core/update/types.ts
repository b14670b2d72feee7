export interface UpgradeHint {
  /** "command", "download" or another kind. */
  kind: string;
  command?: string;
  text?: string;
  docUrl?: string;
  downloadUrl?: string;
}

/** The server's update status. */
export interface UpdateStatus {
  current: string;
  latest?: string;
  hasUpdate: boolean;
  changelog?: string;
  deploy: string;
  releaseUrl?: string;
  viewerIsAdmin: boolean;
  upgradeHint?: UpgradeHint;
}

/** Deployment kinds that update by downloading a new build. */
export const DOWNLOAD_DEPLOYS: readonly string[] = ['desktop-mac', 'desktop-win', 'windows-portable', 'unknown'];

const text = (v: unknown): string | undefined => (typeof v === 'string' && v !== '' ? v : undefined);

function compact<T extends object>(o: T): T {
  for (const k of Object.keys(o) as (keyof T)[]) if (o[k] === undefined) delete o[k];
  return o;
}

/**
 * The status in an answer, read field by field: text fields must be texts and flags must be
 * `true` to count. An answer that is not a status object (an HTML error page, a list) is an error.
 */
export function readUpdateStatus(data: unknown): UpdateStatus {
  if (data === null || typeof data !== 'object' || Array.isArray(data) || typeof (data as { hasUpdate?: unknown }).hasUpdate !== 'boolean') {
    throw new Error('unexpected update status answer');
  }
  const d = data as Record<string, unknown>;
  const hint = d.upgradeHint;
  let upgradeHint: UpgradeHint | undefined;
  if (hint !== null && typeof hint === 'object' && !Array.isArray(hint)) {
    const h = hint as Record<string, unknown>;
    upgradeHint = compact({
      kind: text(h.kind) ?? '',
      command: text(h.command),
      text: text(h.text),
      docUrl: text(h.docUrl),
      downloadUrl: text(h.downloadUrl),
    });
  }
  return compact({
    current: text(d.current) ?? '',
    latest: text(d.latest),
    hasUpdate: d.hasUpdate === true,
    changelog: text(d.changelog),
    deploy: text(d.deploy) ?? '',
    releaseUrl: text(d.releaseUrl),
    viewerIsAdmin: d.viewerIsAdmin === true,
    upgradeHint,
  });
}
