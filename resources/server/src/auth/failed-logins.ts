/** After this many failed sign-ins of one user name within the window, a captcha is required. */
export const CAPTCHA_AFTER_FAILURES = 3;
/** After this many failed sign-ins of one user name within the window, sign-ins of that name wait. */
export const ACCOUNT_FAILURE_LIMIT = 10;
/**
 * After this many failed sign-ins from one client address within the window (any names), sign-ins
 * from that address wait. On the desktop every caller is 127.0.0.1, so this is a limit for the whole
 * machine and stays well above what people mistype.
 */
export const ADDRESS_FAILURE_LIMIT = 30;
export const FAILURE_WINDOW_MS = 15 * 60 * 1000;
const MAX_TRACKED = 10_000;

interface Window {
  count: number;
  since: number;
}

/** Failure counts per key over a fixed window that starts with the first failure. Memory only. */
class FailureCounter {
  private readonly entries = new Map<string, Window>();

  constructor(private readonly now: () => number) {}

  private live(key: string): Window | undefined {
    const entry = this.entries.get(key);
    if (entry !== undefined && this.now() - entry.since >= FAILURE_WINDOW_MS) {
      this.entries.delete(key);
      return undefined;
    }
    return entry;
  }

  count(key: string): number {
    return this.live(key)?.count ?? 0;
  }

  /** Milliseconds until the window of key ends (0 when there is none). */
  remaining(key: string): number {
    const entry = this.live(key);
    return entry === undefined ? 0 : entry.since + FAILURE_WINDOW_MS - this.now();
  }

  record(key: string): void {
    const entry = this.live(key);
    if (entry !== undefined) {
      entry.count += 1;
      return;
    }
    if (this.entries.size >= MAX_TRACKED) this.entries.delete(this.entries.keys().next().value as string);
    this.entries.set(key, { count: 1, since: this.now() });
  }

  clear(key: string): void {
    this.entries.delete(key);
  }
}

/**
 * What failures of a sign-in count against: the account when the typed name or address belongs to
 * one (so typing the name, the e-mail address or another spelling shares one count), else the typed
 * text ignoring case.
 */
export function loginKey(user: { id: number } | null, typed: string): string {
  return user !== null ? `user:${user.id}` : `name:${typed.trim().toLowerCase()}`;
}

/**
 * Failed sign-ins per account (see loginKey) and per client address. A name asks for a captcha after a few
 * failures; a name or an address with too many failures is refused for the rest of its window
 * (429 with the wait), so neither a script that solves captchas nor one spreading its guesses over
 * many names can keep guessing.
 */
export class FailedLogins {
  private readonly byName: FailureCounter;
  private readonly byAddress: FailureCounter;
  /** Sign-ins being checked right now: they count as failures until they end, so a burst of
   * parallel guesses cannot all pass the limit before the first of them is recorded. */
  private readonly pending = new Map<string, number>();

  constructor(now: () => number) {
    this.byName = new FailureCounter(now);
    this.byAddress = new FailureCounter(now);
  }

  captchaRequired(account: string): boolean {
    return this.byName.count(account) >= CAPTCHA_AFTER_FAILURES;
  }

  private over(counter: FailureCounter, key: string, limit: number): number {
    const pendingKey = counter === this.byName ? `a ${key}` : `n ${key}`;
    if (counter.count(key) + (this.pending.get(pendingKey) ?? 0) < limit) return 0;
    // Only pending attempts so far: they end within moments; a second is the honest wait.
    return Math.max(counter.remaining(key), 1000);
  }

  /** Milliseconds a sign-in of this account from this address has to wait; 0 when it may go ahead. */
  waitFor(account: string, address: string): number {
    return Math.max(this.over(this.byName, account, ACCOUNT_FAILURE_LIMIT), this.over(this.byAddress, address, ADDRESS_FAILURE_LIMIT));
  }

  /** Marks a sign-in as being checked; the returned function ends that (call it in every case). */
  begin(account: string, address: string): () => void {
    const keys = [`a ${account}`, `n ${address}`];
    for (const key of keys) this.pending.set(key, (this.pending.get(key) ?? 0) + 1);
    let ended = false;
    return () => {
      if (ended) return;
      ended = true;
      for (const key of keys) {
        const left = (this.pending.get(key) ?? 1) - 1;
        if (left > 0) this.pending.set(key, left);
        else this.pending.delete(key);
      }
    };
  }

  record(account: string, address: string): void {
    this.byName.record(account);
    this.byAddress.record(address);
  }

  /**
   * A successful sign-in forgets the failures of its name. Those of the address stay: whoever signs
   * in to an account of their own must not wipe the count of their guesses at others.
   */
  clear(account: string): void {
    this.byName.clear(account);
  }
}
