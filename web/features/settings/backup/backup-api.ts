// Server calls of the backup and server pages: the encrypted backup file and its restore.
import { isAxiosError } from 'axios';
import { api, getErrorCode, getErrorMessage } from '../../../core/api';

export const ATTACHMENT_MAX_MB_LIMIT = 4096;
export const DEFAULT_ATTACHMENT_MAX_MB = 50;
export const MIN_BACKUP_PASSWORD = 8;
/** A restore uploads the whole file and then rebuilds the data: it may take long. */
export const RESTORE_TIMEOUT_MS = 1_800_000;
export const INVALID_PASSWORD = 'INVALID_PASSWORD';

export interface BackupModules {
  notes: boolean;
  mail: boolean;
  ai: boolean;
  tasks: boolean;
}

export interface ExportRequest {
  password: string;
  attachment_max_mb?: number;
  include?: BackupModules;
  shelf_ids?: string[];
}

export interface RestoreCounts {
  imported_notebooks: number;
  imported_notes: number;
  imported_mail_accounts: number;
  imported_mail_messages: number;
  imported_task_reports: number;
  imported_ai_configs: number;
  skipped: number;
}

/** "tavrin-backup-" + today's UTC date + ".tavrin". */
export function backupFileName(now: Date = new Date()): string {
  return `tavrin-backup-${now.toISOString().slice(0, 10)}.tavrin`;
}

/** The attachment cap as typed: whole numbers 0..4096; anything else is 0 (no limit). */
export function parseAttachmentCap(typed: string): number {
  const value = Number(typed);
  if (typed.trim() === '' || !Number.isFinite(value)) return 0;
  return Math.min(ATTACHMENT_MAX_MB_LIMIT, Math.max(0, Math.trunc(value)));
}

/**
 * The export body. `shelves` is null when every shelf is chosen; shelf ids go out only with notes
 * included and a real subset chosen.
 */
export function buildExportRequest(password: string, modules: BackupModules, attachmentMaxMb: number, shelves: readonly string[] | null): ExportRequest {
  const body: ExportRequest = { password, attachment_max_mb: attachmentMaxMb, include: { ...modules } };
  if (modules.notes && shelves !== null) body.shelf_ids = [...shelves];
  return body;
}

async function blobText(blob: Blob): Promise<string> {
  if (typeof blob.text === 'function') return blob.text();
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result ?? ''));
    reader.onerror = () => reject(reader.error);
    reader.readAsText(blob);
  });
}

/** A failed binary call carries its JSON error body as a blob: read it so the message shows. */
async function withJsonBody(error: unknown): Promise<unknown> {
  if (isAxiosError(error) && error.response && typeof Blob !== 'undefined' && error.response.data instanceof Blob) {
    try {
      error.response.data = JSON.parse(await blobText(error.response.data));
    } catch {
      error.response.data = null;
    }
  }
  return error;
}

/** The encrypted backup file's bytes. */
export async function exportEncryptedBackup(body: ExportRequest): Promise<Blob> {
  try {
    const { data } = await api.post<Blob>('/data/export-encrypted', body, { responseType: 'blob' });
    return data instanceof Blob && data.type === 'application/octet-stream' ? data : new Blob([data], { type: 'application/octet-stream' });
  } catch (error) {
    throw await withJsonBody(error);
  }
}

function count(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

/** Restores a backup file into the signed-in account. The password goes ahead of the file, so the
 * server checks the file while it arrives. */
export async function restoreEncryptedBackup(file: Blob, password: string, name = 'backup.tavrin'): Promise<RestoreCounts> {
  const form = new FormData();
  form.append('password', password);
  form.append('file', file, name);
  const { data } = await api.post('/data/import-encrypted', form, { timeout: RESTORE_TIMEOUT_MS });
  const body = (data ?? {}) as Record<string, unknown>;
  return {
    imported_notebooks: count(body.imported_notebooks),
    imported_notes: count(body.imported_notes),
    imported_mail_accounts: count(body.imported_mail_accounts),
    imported_mail_messages: count(body.imported_mail_messages),
    imported_task_reports: count(body.imported_task_reports),
    imported_ai_configs: count(body.imported_ai_configs),
    skipped: count(body.skipped),
  };
}

/** Saves the bytes under a name through a temporary link; the shell asks where to save. */
export function saveDownload(blob: Blob, name: string): void {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.style.display = 'none';
  document.body.appendChild(link);
  link.click();
  link.remove();
  // Released a little later: the download reads the URL after the click returns.
  setTimeout(() => URL.revokeObjectURL(url), 10_000);
}

/** The text for a failed call: the answer's message, else the failure's, else the fallback. */
export function failureText(error: unknown, fallback: string): string {
  const text = getErrorMessage(error);
  return text && text !== '[object Object]' ? text : fallback;
}

export function isInvalidPassword(error: unknown): boolean {
  return getErrorCode(error) === INVALID_PASSWORD;
}

/** The success line's parts: notebooks and notes always, the rest only when not 0. */
export function restoreSummaryParts(counts: RestoreCounts, t: (key: string) => string): string[] {
  const parts = [`${counts.imported_notebooks} ${t('settings.uNotebooks')}`, `${counts.imported_notes} ${t('settings.uNotes')}`];
  const optional: [number, string][] = [
    [counts.imported_mail_accounts, 'settings.uMailAcc'],
    [counts.imported_mail_messages, 'settings.uMails'],
    [counts.imported_task_reports, 'settings.uReports'],
    [counts.imported_ai_configs, 'settings.uAiCfg'],
    [counts.skipped, 'settings.uSkipped'],
  ];
  for (const [n, key] of optional) if (n !== 0) parts.push(`${n} ${t(key)}`);
  return parts;
}
