import type { Database } from 'better-sqlite3';

export interface UserRow {
  id: number;
  username: string;
  email: string | null;
  password_hash: string;
  role: string;
  language: string;
  notebook_max_depth: number;
  settings: string;
  created_at: number;
  updated_at: number;
}

export type Profile = Record<string, unknown> & {
  id: number;
  username: string;
  email: string | null;
  role: string;
  language: string;
  notebook_max_depth: number;
};

/** The profile answered by /users/me and with every sign-in: core fields plus the user's own settings. */
export function toProfile(user: UserRow): Profile {
  // Push preferences have their own route.
  const { notification_prefs: _push, ...settings } = JSON.parse(user.settings) as Record<string, unknown>;
  return {
    ...settings,
    id: user.id,
    username: user.username,
    email: user.email,
    role: user.role,
    language: user.language,
    notebook_max_depth: user.notebook_max_depth,
    created_at: user.created_at,
    updated_at: user.updated_at,
  };
}

export type Conflict = 'USERNAME_TAKEN' | 'EMAIL_TAKEN' | 'USERNAME_OR_EMAIL_TAKEN';

export class Users {
  private readonly byId;
  private readonly byLogin;

  constructor(private readonly db: Database) {
    this.byId = db.prepare('SELECT * FROM users WHERE id = ?');
    // A sign-in name may be the user name or the e-mail address; the user name wins.
    this.byLogin = db.prepare('SELECT * FROM users WHERE username = @name OR email = @name ORDER BY username = @name DESC LIMIT 1');
  }

  get(id: number): UserRow | null {
    return (this.byId.get(id) as UserRow | undefined) ?? null;
  }

  findForLogin(name: string): UserRow | null {
    return (this.byLogin.get({ name }) as UserRow | undefined) ?? null;
  }

  /** The users a new name or address collides with, and which code says so. */
  conflicts(username: string, email: string | null): { code: Conflict; users: UserRow[] } | null {
    // Names and addresses share one space: either may be typed to sign in.
    const sameName = this.findForLogin(username) ?? undefined;
    const sameEmail = email === null ? undefined : (this.findForLogin(email) ?? undefined);
    if (sameName && sameEmail) {
      const users = sameName.id === sameEmail.id ? [sameName] : [sameName, sameEmail];
      return { code: 'USERNAME_OR_EMAIL_TAKEN', users };
    }
    if (sameName) return { code: 'USERNAME_TAKEN', users: [sameName] };
    if (sameEmail) return { code: 'EMAIL_TAKEN', users: [sameEmail] };
    return null;
  }

  /** Inserts a user (the first one is the admin); answers a conflict instead when the name or address is taken. */
  create(input: { username: string; email: string | null; passwordHash: string; language: string; now: number; role?: 'user' }):
    | { user: UserRow }
    | { conflict: { code: Conflict; users: UserRow[] } } {
    return this.db.transaction(() => {
      const conflict = this.conflicts(input.username, input.email);
      if (conflict) return { conflict };
      const { count } = this.db.prepare('SELECT COUNT(*) AS count FROM users').get() as { count: number };
      const info = this.db
        .prepare(
          `INSERT INTO users (username, email, password_hash, role, language, created_at, updated_at)
           VALUES (?, ?, ?, ?, ?, ?, ?)`,
        )
        .run(input.username, input.email, input.passwordHash, count === 0 && input.role === undefined ? 'admin' : 'user', input.language, input.now, input.now);
      return { user: this.get(Number(info.lastInsertRowid))! };
    })();
  }

  /** Every account, oldest first. */
  list(): UserRow[] {
    return this.db.prepare('SELECT * FROM users ORDER BY created_at, id').all() as UserRow[];
  }

  adminCount(): number {
    return this.db.prepare("SELECT COUNT(*) FROM users WHERE role = 'admin'").pluck().get() as number;
  }

  setRole(id: number, role: string, now: number): void {
    this.db.prepare('UPDATE users SET role = ?, updated_at = ? WHERE id = ?').run(role, now, id);
  }

  /** Deletes the account; every row it owns goes with it (foreign keys cascade). */
  remove(id: number): void {
    this.db.prepare('DELETE FROM users WHERE id = ?').run(id);
  }

  /** Renames the account; answers the conflict when the name is taken by someone else. */
  rename(id: number, username: string, now: number): Conflict | null {
    const other = this.findForLogin(username);
    if (other && other.id !== id) return 'USERNAME_TAKEN';
    this.db.prepare('UPDATE users SET username = ?, updated_at = ? WHERE id = ?').run(username, now, id);
    return null;
  }

  setPassword(id: number, passwordHash: string, now: number): void {
    this.db.prepare('UPDATE users SET password_hash = ?, updated_at = ? WHERE id = ?').run(passwordHash, now, id);
  }

  update(
    id: number,
    changes: { email?: string | null; language?: string; notebook_max_depth?: number; settings?: Record<string, unknown> },
    now: number,
  ): { user: UserRow } | { conflict: Conflict } {
    return this.db.transaction(() => {
      const user = this.get(id)!;
      if (changes.email !== undefined && changes.email !== null) {
        const other = this.findForLogin(changes.email);
        if (other && other.id !== id) return { conflict: 'EMAIL_TAKEN' as const };
      }
      const settings = { ...(JSON.parse(user.settings) as Record<string, unknown>), ...(changes.settings ?? {}) };
      this.db
        .prepare('UPDATE users SET email = ?, language = ?, notebook_max_depth = ?, settings = ?, updated_at = ? WHERE id = ?')
        .run(
          changes.email !== undefined ? changes.email : user.email,
          changes.language ?? user.language,
          changes.notebook_max_depth ?? user.notebook_max_depth,
          JSON.stringify(settings),
          now,
          id,
        );
      return { user: this.get(id)! };
    })();
  }
}
