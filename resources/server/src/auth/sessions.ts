import type { Database } from 'better-sqlite3';
import { createHash, randomBytes } from 'node:crypto';
import type { IncomingMessage } from 'node:http';
import type { Sealer } from '../crypto/seal';
import type { UserRow } from '../db/users';
import { HttpError } from '../http/errors';
import { signAccessToken, verifyAccessToken } from './jwt';

export const ACCESS_TOKEN_TTL_S = 60 * 60;
export const REFRESH_TOKEN_TTL_MS = 30 * 24 * 60 * 60 * 1000;
/** A refresh token already rotated still answers (the same new pair) this long: windows refresh in parallel. */
export const REFRESH_GRACE_MS = 60 * 1000;

const REPLACEMENT_PURPOSE = 'refresh-replacement';

export interface TokenPair {
  access_token: string;
  refresh_token: string;
}

export interface Authenticated {
  user: UserRow;
  sessionId: string;
}

const hashToken = (token: string): string => createHash('sha256').update(token).digest('hex');

interface RefreshRow {
  token_hash: string;
  session_id: string;
  expires_at: number;
  rotated_at: number | null;
  replacement_sealed: string | null;
  user_id: number;
  revoked_at: number | null;
}

/**
 * Sign-in sessions. A session has one live refresh token (opaque, stored as its SHA-256) and issues
 * access tokens (HS256, 1 h) naming it; ending the session ends both at once.
 */
export class Sessions {
  private readonly sessionUser;
  private readonly refreshRow;

  constructor(
    private readonly db: Database,
    private readonly sealer: Sealer,
    private readonly secret: Buffer,
    private readonly now: () => number,
  ) {
    this.sessionUser = db.prepare(
      `SELECT u.* FROM sessions s JOIN users u ON u.id = s.user_id
       WHERE s.id = ? AND s.user_id = ? AND s.revoked_at IS NULL`,
    );
    this.refreshRow = db.prepare(
      `SELECT r.token_hash, r.session_id, r.expires_at, r.rotated_at, r.replacement_sealed, s.user_id, s.revoked_at
       FROM refresh_tokens r JOIN sessions s ON s.id = r.session_id WHERE r.token_hash = ?`,
    );
  }

  private newPair(userId: number, sessionId: string, now: number): TokenPair {
    const iat = Math.floor(now / 1000);
    const refresh = randomBytes(32).toString('base64url');
    this.db
      .prepare('INSERT INTO refresh_tokens (token_hash, session_id, created_at, expires_at) VALUES (?, ?, ?, ?)')
      .run(hashToken(refresh), sessionId, now, now + REFRESH_TOKEN_TTL_MS);
    return {
      access_token: signAccessToken(this.secret, { sub: userId, sid: sessionId, iat, exp: iat + ACCESS_TOKEN_TTL_S }),
      refresh_token: refresh,
    };
  }

  /** Starts a session for a user who just signed in or registered. */
  start(userId: number): TokenPair {
    const now = this.now();
    return this.db.transaction(() => {
      const sessionId = randomBytes(16).toString('hex');
      this.db.prepare('INSERT INTO sessions (id, user_id, created_at) VALUES (?, ?, ?)').run(sessionId, userId, now);
      return this.newPair(userId, sessionId, now);
    })();
  }

  /**
   * Rotates a refresh token. Within the grace period after a rotation the old token answers the
   * pair that rotation produced; after it, or for an unknown, expired or ended token, null.
   */
  refresh(token: string): TokenPair | null {
    const now = this.now();
    return this.db.transaction((): TokenPair | null => {
      const row = this.refreshRow.get(hashToken(token)) as RefreshRow | undefined;
      if (!row || row.revoked_at !== null || row.expires_at <= now) return null;
      if (row.rotated_at !== null) {
        if (now - row.rotated_at > REFRESH_GRACE_MS || row.replacement_sealed === null) return null;
        const plain = this.sealer.open(REPLACEMENT_PURPOSE, row.replacement_sealed);
        return plain === null ? null : (JSON.parse(plain.toString('utf8')) as TokenPair);
      }
      const pair = this.newPair(row.user_id, row.session_id, now);
      this.db
        .prepare('UPDATE refresh_tokens SET rotated_at = ?, replacement_sealed = ? WHERE token_hash = ?')
        .run(now, this.sealer.seal(REPLACEMENT_PURPOSE, JSON.stringify(pair)), row.token_hash);
      // Tokens rotated before the grace period can never answer again.
      this.db
        .prepare('DELETE FROM refresh_tokens WHERE session_id = ? AND rotated_at IS NOT NULL AND rotated_at < ?')
        .run(row.session_id, now - REFRESH_GRACE_MS);
      return pair;
    })();
  }

  /** Ends the session a refresh token belongs to (logout). Unknown tokens are ignored. */
  endByRefreshToken(token: string): void {
    const row = this.refreshRow.get(hashToken(token)) as RefreshRow | undefined;
    if (row) this.end(row.session_id);
  }

  private end(sessionId: string): void {
    this.db.transaction(() => {
      this.db.prepare('UPDATE sessions SET revoked_at = ? WHERE id = ? AND revoked_at IS NULL').run(this.now(), sessionId);
      this.db.prepare('DELETE FROM refresh_tokens WHERE session_id = ?').run(sessionId);
    })();
  }

  /** Ends every session of the user except one (after a password change). */
  endOthers(userId: number, keepSessionId: string): void {
    const ids = this.db
      .prepare('SELECT id FROM sessions WHERE user_id = ? AND id != ? AND revoked_at IS NULL')
      .all(userId, keepSessionId) as { id: string }[];
    for (const { id } of ids) this.end(id);
  }

  /** Signs the user out on every device. */
  endAll(userId: number): void {
    const ids = this.db.prepare('SELECT id FROM sessions WHERE user_id = ? AND revoked_at IS NULL').all(userId) as { id: string }[];
    for (const { id } of ids) this.end(id);
  }

  /** The user of the request's bearer token; 401 (the client then refreshes) when it is missing or not valid. */
  authenticate(req: IncomingMessage): Authenticated {
    const header = req.headers.authorization;
    if (header === undefined || !header.startsWith('Bearer ') || header.length <= 7) {
      throw new HttpError(401, 'UNAUTHORIZED', 'Sign-in required');
    }
    const result = verifyAccessToken(this.secret, header.slice(7).trim(), this.now());
    if (!result.ok) {
      throw result.reason === 'expired'
        ? new HttpError(401, 'TOKEN_EXPIRED', 'Access token expired')
        : new HttpError(401, 'INVALID_TOKEN', 'Access token not valid');
    }
    const user = this.sessionUser.get(result.claims.sid, result.claims.sub) as UserRow | undefined;
    if (!user) throw new HttpError(401, 'INVALID_TOKEN', 'Access token not valid');
    return { user, sessionId: result.claims.sid };
  }
}
