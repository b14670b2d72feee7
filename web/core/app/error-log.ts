// Local log of interface failures: written for support, never read by the application.
import { readStorageJson, writeStorage } from '../platform/storage';

export const ERROR_LOG_KEY = 'tavrin.errors.v1';
export const ERROR_LOG_LIMIT = 20;
export const ERROR_TEXT_LIMIT = 4000;

export type UiErrorKind = 'error' | 'unhandledrejection' | 'react';

export interface UiErrorEntry {
  ts: number;
  kind: UiErrorKind;
  message: string;
  stack?: string;
  componentStack?: string;
  href: string;
  count?: number;
}

export interface UiErrorInput {
  kind: UiErrorKind;
  message?: string;
  stack?: string;
  componentStack?: string;
}

const cut = (text: string): string => text.slice(0, ERROR_TEXT_LIMIT);

function readLog(): UiErrorEntry[] {
  const value = readStorageJson(ERROR_LOG_KEY);
  return Array.isArray(value) ? (value as UiErrorEntry[]) : [];
}

export function recordUiError(input: UiErrorInput, now = Date.now()): void {
  try {
    const log = readLog();
    const message = cut(input.message || '(no message)');
    const last = log[log.length - 1];
    if (last && last.kind === input.kind && last.message === message) {
      last.count = (typeof last.count === 'number' ? last.count : 1) + 1;
      last.ts = now;
    } else {
      const entry: UiErrorEntry = { ts: now, kind: input.kind, message, href: cut(window.location.href) };
      if (input.stack) entry.stack = cut(input.stack);
      if (input.componentStack) entry.componentStack = cut(input.componentStack);
      log.push(entry);
    }
    writeStorage(ERROR_LOG_KEY, JSON.stringify(log.slice(-ERROR_LOG_LIMIT)));
  } catch {
    // A full or blocked storage loses the entry; logging must never fail the page.
  }
}

function textOf(value: unknown): string {
  try {
    return String(value);
  } catch {
    return '';
  }
}

function stackOf(value: unknown): string | undefined {
  const stack = value instanceof Error ? value.stack : (value as { stack?: unknown } | null)?.stack;
  return typeof stack === 'string' ? stack : undefined;
}

let installed = false;

/** Records uncaught errors and unhandled rejections; once per page. */
export function installErrorLog(target: Window = window): void {
  if (installed) return;
  installed = true;
  target.addEventListener('error', (event: ErrorEvent) => {
    const error: unknown = event.error;
    const message = event.message || (error instanceof Error ? error.message : '') || (error != null ? textOf(error) : '') || 'unknown error';
    recordUiError({ kind: 'error', message, stack: stackOf(error) });
  });
  target.addEventListener('unhandledrejection', (event: PromiseRejectionEvent) => {
    const reason: unknown = event.reason;
    const message = (reason instanceof Error ? reason.message : '') || (reason != null ? textOf(reason) : '') || 'unhandled rejection';
    recordUiError({ kind: 'unhandledrejection', message, stack: stackOf(reason) });
  });
}
