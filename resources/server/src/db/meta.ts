import type { Database } from 'better-sqlite3';
import { randomBytes, randomUUID } from 'node:crypto';
import type { Sealer } from '../crypto/seal';

export interface ServerIdentity {
  /** Stable id of this server's database, reported by /health and /info. */
  serverId: string;
  /** HMAC key of access tokens. */
  tokenSecret: Buffer;
}

const TOKEN_SECRET_PURPOSE = 'token-secret';

function getMeta(db: Database, key: string): string | null {
  const row = db.prepare('SELECT value FROM server_meta WHERE key = ?').get(key) as { value: string } | undefined;
  return row?.value ?? null;
}

/**
 * Reads (creating on first start) the server id and the token secret, which is stored sealed.
 * Throws when the secret cannot be opened: the database belongs to another ENCRYPTION_KEY.
 */
export function loadServerIdentity(db: Database, sealer: Sealer): ServerIdentity {
  return db.transaction((): ServerIdentity => {
    const insert = db.prepare('INSERT INTO server_meta (key, value) VALUES (?, ?)');
    let serverId = getMeta(db, 'server_id');
    if (serverId === null) {
      serverId = randomUUID();
      insert.run('server_id', serverId);
    }
    const sealed = getMeta(db, 'token_secret');
    if (sealed === null) {
      const tokenSecret = randomBytes(32);
      insert.run('token_secret', sealer.seal(TOKEN_SECRET_PURPOSE, tokenSecret));
      return { serverId, tokenSecret };
    }
    const tokenSecret = sealer.open(TOKEN_SECRET_PURPOSE, sealed);
    if (tokenSecret === null) {
      throw new Error('ENCRYPTION_KEY does not match the key this database was created with');
    }
    return { serverId, tokenSecret };
  })();
}
