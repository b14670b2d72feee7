import type { Database } from 'better-sqlite3';
import { createHash, randomBytes } from 'node:crypto';

export type EmailTokenPurpose = 'verify' | 'reset';

export const VERIFY_TOKEN_TTL_MS = 24 * 60 * 60 * 1000;
export const RESET_TOKEN_TTL_MS = 60 * 60 * 1000;

const TTL: Record<EmailTokenPurpose, number> = { verify: VERIFY_TOKEN_TTL_MS, reset: RESET_TOKEN_TTL_MS };

const hashToken = (token: string): string => createHash('sha256').update(token).digest('hex');

export type TokenCheck =
  | { ok: true; userId: number; email: string }
  | { ok: false; reason: 'TOKEN_NOT_FOUND' | 'TOKEN_EXPIRED' | 'TOKEN_USED' };

interface TokenRow {
  user_id: number;
  email: string;
  expires_at: number;
  used_at: number | null;
}

/**
 * Tokens of mailed links: random, stored only as their SHA-256, single use, expiring. A token of
 * one purpose never answers for the other.
 */
export class EmailTokens {
  constructor(
    private readonly db: Database,
    private readonly now: () => number,
  ) {}

  issue(purpose: EmailTokenPurpose, userId: number, email: string): string {
    const token = randomBytes(32).toString('base64url');
    const now = this.now();
    this.db
      .prepare('INSERT INTO email_tokens (token_hash, purpose, user_id, email, created_at, expires_at) VALUES (?, ?, ?, ?, ?, ?)')
      .run(hashToken(token), purpose, userId, email, now, now + TTL[purpose]);
    // Rows long past their expiry tell nobody anything any more.
    this.db.prepare('DELETE FROM email_tokens WHERE expires_at < ?').run(now - 30 * 24 * 60 * 60 * 1000);
    return token;
  }

  /** Newest token of a purpose sent to an address, for rate limits. */
  lastIssued(purpose: EmailTokenPurpose, email: string): number | null {
    const row = this.db
      .prepare('SELECT MAX(created_at) AS at FROM email_tokens WHERE purpose = ? AND email = ? COLLATE NOCASE')
      .get(purpose, email) as { at: number | null };
    return row.at;
  }

  /**
   * Checks a token and, when it is good, runs `use` and marks it used in one transaction, so two
   * requests with the same link never both succeed.
   */
  consume<T>(purpose: EmailTokenPurpose, token: string, use: (userId: number, email: string) => T): { ok: true; value: T } | Extract<TokenCheck, { ok: false }> {
    return this.db.transaction(() => {
      const row = this.db
        .prepare('SELECT user_id, email, expires_at, used_at FROM email_tokens WHERE token_hash = ? AND purpose = ?')
        .get(hashToken(token), purpose) as TokenRow | undefined;
      if (!row) return { ok: false as const, reason: 'TOKEN_NOT_FOUND' as const };
      if (row.used_at !== null) return { ok: false as const, reason: 'TOKEN_USED' as const };
      if (row.expires_at <= this.now()) return { ok: false as const, reason: 'TOKEN_EXPIRED' as const };
      const value = use(row.user_id, row.email);
      this.db.prepare('UPDATE email_tokens SET used_at = ? WHERE token_hash = ?').run(this.now(), hashToken(token));
      return { ok: true as const, value };
    })();
  }

  /** Marks every open token of a purpose for a user used (after a password reset). */
  retire(purpose: EmailTokenPurpose, userId: number): void {
    this.db.prepare('UPDATE email_tokens SET used_at = ? WHERE purpose = ? AND user_id = ? AND used_at IS NULL').run(this.now(), purpose, userId);
  }
}
