import { randomBytes } from 'node:crypto';
import { closeSync, fsyncSync, openSync, readFileSync, renameSync, unlinkSync, writeSync } from 'node:fs';
import { join } from 'node:path';

export const KEY_FILE_NAME = 'server-key';

export interface ResolvedKey {
  key: Buffer;
  /** Where the key came from, for the start-up log (never the key itself). */
  source: 'env' | 'file' | 'generated' | 'ephemeral';
}

/** 64 hex characters (case-insensitive, surrounding blanks ignored), not all zero. */
export function parseKeyText(text: string): Buffer | null {
  const trimmed = text.trim();
  if (!/^[0-9a-fA-F]{64}$/.test(trimmed)) return null;
  const key = Buffer.from(trimmed, 'hex');
  return key.every((byte) => byte === 0) ? null : key;
}

/**
 * ENCRYPTION_KEY when given. Otherwise (not in desktop mode, where the shell always passes it) the key
 * kept in <dataDir>/server-key, created 0600 on first start; without a data directory a key that lives
 * as long as the in-memory database.
 */
export function resolveEncryptionKey(env: NodeJS.ProcessEnv, dataDir: string | null, desktopMode: boolean): ResolvedKey {
  const text = env.ENCRYPTION_KEY;
  if (text !== undefined && text !== '') {
    const key = parseKeyText(text);
    if (key === null) throw new Error('invalid ENCRYPTION_KEY: expected 64 hexadecimal characters, not all zero');
    return { key, source: 'env' };
  }
  if (desktopMode) throw new Error('ENCRYPTION_KEY is required in desktop mode');
  if (dataDir === null) return { key: randomBytes(32), source: 'ephemeral' };

  const file = join(dataDir, KEY_FILE_NAME);
  let existing: string | null = null;
  try {
    existing = readFileSync(file, 'utf8');
  } catch (error) {
    if ((error as NodeJS.ErrnoException).code !== 'ENOENT') throw error;
  }
  if (existing !== null) {
    const key = parseKeyText(existing);
    // Never replace a damaged key file: the data sealed with the old key would be lost for good.
    if (key === null) throw new Error(`${file} does not hold a valid key (64 hexadecimal characters)`);
    return { key, source: 'file' };
  }
  const key = randomBytes(32);
  writeKeyFile(file, key);
  return { key, source: 'generated' };
}

function writeKeyFile(file: string, key: Buffer): void {
  const temp = `${file}.tmp-${process.pid}`;
  const fd = openSync(temp, 'wx', 0o600);
  try {
    writeSync(fd, `${key.toString('hex')}\n`);
    fsyncSync(fd);
  } catch (error) {
    closeSync(fd);
    unlinkSync(temp);
    throw error;
  }
  closeSync(fd);
  renameSync(temp, file);
}
