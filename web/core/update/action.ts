import { DEFAULT_DOWNLOAD_URL } from './settings';
import { DOWNLOAD_DEPLOYS, type UpdateStatus } from './types';

export type UpdateAction =
  | { kind: 'upToDate' }
  | { kind: 'download'; url: string }
  | { kind: 'command'; command: string; text?: string; docUrl?: string }
  | { kind: 'doc'; docUrl: string; text?: string }
  | { kind: 'contactAdmin' };

/** What the update panel offers for a status and an app-store address of the mobile check. */
export function updateAction(status: UpdateStatus | null, storeUrl?: string | null, defaultDownloadUrl: string = DEFAULT_DOWNLOAD_URL): UpdateAction {
  if (storeUrl) return { kind: 'download', url: storeUrl };
  if (!status?.hasUpdate) return { kind: 'upToDate' };
  if (DOWNLOAD_DEPLOYS.includes(status.deploy)) return { kind: 'download', url: status.releaseUrl ?? defaultDownloadUrl };
  if (!status.viewerIsAdmin) return { kind: 'contactAdmin' };
  const hint = status.upgradeHint;
  if (hint?.kind === 'command' && hint.command) return { kind: 'command', command: hint.command, text: hint.text, docUrl: hint.docUrl };
  if (hint?.downloadUrl) return { kind: 'download', url: hint.downloadUrl };
  return { kind: 'doc', docUrl: hint?.docUrl ?? defaultDownloadUrl, text: hint?.text };
}
