// What went wrong with an upload, in words for the log, the queue and the attachment card.

import { isAxiosError } from 'axios';
import { RESUMABLE_THRESHOLD_BYTES } from './limits';

/** The server's precheck refused the file (too large, over the quota) before any bytes were sent. */
export class UploadRejectedError extends Error {
  override readonly name = 'UploadRejectedError';
  readonly code: string;
  readonly limit: number | null;
  constructor(code: string, message: string, limit?: number | null) {
    super(message || code);
    this.code = code;
    this.limit = typeof limit === 'number' && Number.isFinite(limit) ? limit : null;
  }
}

export type ResumablePhase = 'init' | 'chunk' | 'complete';

/** A chunked upload failed; `cause` is the request's own error. */
export class ResumableUploadError extends Error {
  override readonly name = 'ResumableUploadError';
  readonly phase: ResumablePhase;
  override readonly cause: unknown;
  readonly chunkIndex: number | undefined;
  readonly totalChunks: number | undefined;
  constructor(phase: ResumablePhase, cause: unknown, chunkIndex?: number, totalChunks?: number) {
    super(`resumable upload failed at ${phase}`);
    this.phase = phase;
    this.cause = cause;
    this.chunkIndex = chunkIndex;
    this.totalChunks = totalChunks;
  }

  /** "上传失败(分片 3/20:HTTP 500)" and the like. */
  describe(): string {
    return describeResumableError(this);
  }
}

const MAX_SUMMARY = 300;

function status(error: unknown): number | undefined {
  if (isAxiosError(error)) return error.response?.status;
  const value = (error as { status?: unknown } | null)?.status;
  return typeof value === 'number' ? value : undefined;
}

function answered(error: unknown): boolean {
  return isAxiosError(error) ? error.response !== undefined : status(error) !== undefined;
}

function answerField(error: unknown, field: 'message' | 'error'): string {
  const data = isAxiosError(error) ? error.response?.data : (error as { data?: unknown } | null)?.data;
  if (data === null || typeof data !== 'object') return '';
  const value = (data as Record<string, unknown>)[field];
  return typeof value === 'string' ? value.trim() : '';
}

function ownMessage(error: unknown): string {
  if (error instanceof Error) return error.message.trim();
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === 'string' ? message.trim() : '';
}

export function describeResumableError(error: ResumableUploadError): string {
  let stage: string;
  if (error.phase === 'chunk') {
    const index = typeof error.chunkIndex === 'number' ? error.chunkIndex + 1 : '?';
    const total = typeof error.totalChunks === 'number' ? error.totalChunks : '?';
    stage = `分片 ${index}/${total}`;
  } else if (error.phase === 'init') stage = '建立上传会话';
  else if (error.phase === 'complete') stage = '合并分片';
  else stage = '读取文件';
  const code = status(error.cause);
  const detail = code !== undefined ? `HTTP ${code}` : ownMessage(error.cause) || '网络中断';
  return `上传失败(${stage}:${detail})`;
}

/** One line (at most 300 characters) for the log and a pending record's `lastError`. */
export function summarizeUploadError(error: unknown): string {
  let text: string;
  if (error instanceof UploadRejectedError) {
    const message = error.message.trim();
    text = message !== '' && message !== error.code ? `${error.code}: ${message}` : error.code;
  } else {
    const parts: string[] = [];
    const code = status(error);
    if (code !== undefined && answered(error)) parts.push(`HTTP ${code}`);
    const said = answerField(error, 'message') || answerField(error, 'error');
    if (said !== '') parts.push(said);
    if (parts.length === 0) parts.push(ownMessage(error) || '未知错误');
    text = parts.join(' — ');
  }
  return text.slice(0, MAX_SUMMARY);
}

export type UploadErrorClass =
  | { kind: 'too-large'; limit?: number }
  | { kind: 'intermediary-limit' }
  | { kind: 'server'; message: string }
  | { kind: 'generic' };

/** What kind of failure the attachment card reports. */
export function classifyUploadError(error: unknown, { size }: { size?: number } = {}): UploadErrorClass {
  if (error instanceof ResumableUploadError) {
    const message = answerField(error.cause, 'message');
    if (message !== '') return { kind: 'server', message };
    if (status(error.cause) === 413) return { kind: 'too-large' };
    return { kind: 'server', message: error.describe() };
  }
  if (error instanceof UploadRejectedError) {
    if (error.code === 'FILE_TOO_LARGE') return error.limit !== null ? { kind: 'too-large', limit: error.limit } : { kind: 'too-large' };
    const message = error.message.trim();
    if (message !== '' && message !== error.code) return { kind: 'server', message };
    return { kind: 'generic' };
  }
  if (status(error) === 413) {
    const limit = (isAxiosError(error) ? (error.response?.data as { limit?: unknown } | undefined)?.limit : undefined);
    return typeof limit === 'number' && Number.isFinite(limit) ? { kind: 'too-large', limit } : { kind: 'too-large' };
  }
  const message = answerField(error, 'message');
  if (message !== '') return { kind: 'server', message };
  if (!answered(error) && typeof size === 'number' && size > RESUMABLE_THRESHOLD_BYTES) return { kind: 'intermediary-limit' };
  return { kind: 'generic' };
}
