// Active time per module, reported to the server in slices: paused while hidden or idle,
// capped per record, and sent fire-and-forget (a lost upload is not retried).
import { getBaseUrl } from '../api/base-url';
import { getAccessToken } from '../api/tokens';

export const IDLE_LIMIT_MS = 120_000;
export const SESSION_CAP_MS = 7_200_000;
export const MIN_SESSION_MS = 3_000;
export const FLUSH_INTERVAL_MS = 300_000;

export interface ActivitySession {
  module: string;
  started_at: number;
  ended_at: number;
  duration_ms: number;
  note_id?: string;
  chars_typed?: number;
  avg_wpm?: number;
}

export interface ActivityEnv {
  now(): number;
  hidden(): boolean;
  target: Pick<EventTarget, 'addEventListener' | 'removeEventListener'>;
  doc: Pick<EventTarget, 'addEventListener' | 'removeEventListener'>;
  send(sessions: ActivitySession[], keepalive: boolean): void;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

/** POST /activity/sessions with the page's fetch; the answer is not read. */
export function postActivitySessions(sessions: ActivitySession[], keepalive: boolean): void {
  const token = getAccessToken();
  if (!token) return;
  try {
    void fetch(`${getBaseUrl()}/activity/sessions`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
      body: JSON.stringify({ sessions }),
      keepalive,
    }).catch(() => undefined);
  } catch {
    // Fire and forget.
  }
}

export function sessionRecord(module: string, noteId: string | null, start: number, end: number, activeMs: number, chars: number): ActivitySession {
  const duration = Math.min(activeMs, SESSION_CAP_MS);
  const record: ActivitySession = { module, started_at: start, ended_at: end, duration_ms: duration };
  if (noteId) record.note_id = noteId;
  if (chars > 0) {
    record.chars_typed = chars;
    record.avg_wpm = Math.round(chars / 5 / (duration / 60000));
  }
  return record;
}

export class ActivityTracker {
  module: string | null = null;
  noteId: string | null = null;
  sessionStart = 0;
  activeMs = 0;
  lastResumeAt = 0;
  paused = false;
  charsTyped = 0;
  pending: ActivitySession[] = [];
  flushTimer: unknown = null;
  idleTimer: unknown = null;
  initialized = false;

  constructor(private readonly env: ActivityEnv) {}

  private readonly onVisibility = (): void => {
    if (this.env.hidden()) {
      this.accumulate();
      this.paused = true;
      this.flush();
    } else {
      this.paused = false;
      this.lastResumeAt = this.env.now();
      this.restartIdle();
    }
  };

  private readonly onUnload = (): void => {
    this.accumulate();
    this.send(true);
  };

  private readonly onActivity = (): void => {
    if (this.paused && !this.env.hidden()) {
      this.paused = false;
      this.lastResumeAt = this.env.now();
    }
    this.restartIdle();
  };

  private readonly onKey = (event: Event): void => {
    const key = event as KeyboardEvent;
    if (typeof key.key === 'string' && key.key.length === 1 && !key.metaKey && !key.ctrlKey) this.charsTyped += 1;
  };

  init(): void {
    if (this.initialized) return;
    this.initialized = true;
    const { target, doc } = this.env;
    doc.addEventListener('visibilitychange', this.onVisibility);
    target.addEventListener('beforeunload', this.onUnload);
    for (const name of ['keydown', 'mousemove', 'click']) target.addEventListener(name, this.onActivity);
    target.addEventListener('touchstart', this.onActivity, { passive: true });
    target.addEventListener('keydown', this.onKey);
    this.flushTimer = this.env.setInterval(() => this.flush(), FLUSH_INTERVAL_MS);
    if (this.env.hidden()) {
      this.paused = true;
    } else {
      this.lastResumeAt = this.env.now();
      this.restartIdle();
    }
  }

  destroy(): void {
    this.endSession();
    this.send(true);
    const { target, doc } = this.env;
    doc.removeEventListener('visibilitychange', this.onVisibility);
    target.removeEventListener('beforeunload', this.onUnload);
    for (const name of ['keydown', 'mousemove', 'click', 'touchstart']) target.removeEventListener(name, this.onActivity);
    target.removeEventListener('keydown', this.onKey);
    if (this.flushTimer !== null) this.env.clearInterval(this.flushTimer);
    if (this.idleTimer !== null) this.env.clearTimeout(this.idleTimer);
    this.flushTimer = null;
    this.idleTimer = null;
    this.initialized = false;
    this.module = null;
    this.noteId = null;
  }

  setModule(module: string | null): void {
    if (module === this.module) return;
    this.endSession();
    this.module = module;
    if (module) this.startSession();
  }

  setNoteId(noteId: string | null): void {
    if (noteId === this.noteId) return;
    this.endSession();
    this.noteId = noteId;
    if (this.module) this.startSession();
  }

  /** Sends the finished records now; a running session keeps running unless its slice is due. */
  flush(): void {
    if (this.module && this.sessionStart) {
      this.accumulate();
      const duration = Math.min(this.activeMs, SESSION_CAP_MS);
      if (duration >= MIN_SESSION_MS) {
        const now = this.env.now();
        this.pending.push(sessionRecord(this.module, this.noteId, this.sessionStart, now, this.activeMs, this.charsTyped));
        this.sessionStart = now;
        this.activeMs = 0;
        this.charsTyped = 0;
        this.lastResumeAt = this.paused ? 0 : now;
      }
    }
    this.send(false);
  }

  private accumulate(): void {
    if (this.paused || !this.lastResumeAt || !this.sessionStart) return;
    const now = this.env.now();
    this.activeMs += now - this.lastResumeAt;
    this.lastResumeAt = now;
  }

  private restartIdle(): void {
    if (this.idleTimer !== null) this.env.clearTimeout(this.idleTimer);
    this.idleTimer = this.env.setTimeout(() => {
      this.idleTimer = null;
      this.accumulate();
      this.paused = true;
    }, IDLE_LIMIT_MS);
  }

  private startSession(): void {
    const now = this.env.now();
    const hidden = this.env.hidden();
    this.sessionStart = now;
    this.activeMs = 0;
    this.charsTyped = 0;
    this.paused = hidden;
    this.lastResumeAt = hidden ? 0 : now;
    this.restartIdle();
  }

  private endSession(): void {
    if (!this.module || !this.sessionStart) return;
    this.accumulate();
    const duration = Math.min(this.activeMs, SESSION_CAP_MS);
    if (duration >= MIN_SESSION_MS) {
      this.pending.push(sessionRecord(this.module, this.noteId, this.sessionStart, this.env.now(), this.activeMs, this.charsTyped));
    }
    this.sessionStart = 0;
    this.activeMs = 0;
    this.charsTyped = 0;
  }

  private send(keepalive: boolean): void {
    if (this.pending.length === 0) return;
    const sessions = this.pending;
    this.pending = [];
    this.env.send(sessions, keepalive);
  }
}

const browserEnv: ActivityEnv = {
  now: () => Date.now(),
  hidden: () => typeof document !== 'undefined' && document.visibilityState === 'hidden',
  target: typeof window === 'undefined' ? new EventTarget() : window,
  doc: typeof document === 'undefined' ? new EventTarget() : document,
  send: postActivitySessions,
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
};

/** The page's one tracker. */
export const activityTracker = new ActivityTracker(browserEnv);
