/** After this many failed sign-ins of one user name within the window, a captcha is required. */
export const CAPTCHA_AFTER_FAILURES = 3;
const WINDOW_MS = 15 * 60 * 1000;
const MAX_TRACKED = 10_000;

/**
 * Failed sign-ins per user name (not per address: on the desktop every caller is 127.0.0.1). Memory only.
 */
export class FailedLogins {
  private readonly failures = new Map<string, { count: number; since: number }>();

  constructor(private readonly now: () => number) {}

  private key(username: string): string {
    return username.trim().toLowerCase();
  }

  captchaRequired(username: string): boolean {
    const entry = this.failures.get(this.key(username));
    if (entry === undefined) return false;
    if (this.now() - entry.since > WINDOW_MS) {
      this.failures.delete(this.key(username));
      return false;
    }
    return entry.count >= CAPTCHA_AFTER_FAILURES;
  }

  record(username: string): void {
    const key = this.key(username);
    const entry = this.failures.get(key);
    if (entry !== undefined && this.now() - entry.since <= WINDOW_MS) {
      entry.count += 1;
      return;
    }
    this.failures.delete(key);
    if (this.failures.size >= MAX_TRACKED) this.failures.delete(this.failures.keys().next().value as string);
    this.failures.set(key, { count: 1, since: this.now() });
  }

  clear(username: string): void {
    this.failures.delete(this.key(username));
  }
}
