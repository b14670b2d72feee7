import type { Database } from 'better-sqlite3';
import { AttachmentStore } from './attachments/store';
import { Captchas } from './auth/captcha';
import { EmailTokens } from './auth/email-tokens';
import { FailedLogins } from './auth/failed-logins';
import { LoginChallenges } from './auth/login-crypto';
import { Sessions } from './auth/sessions';
import type { ServerConfig } from './config';
import { Sealer } from './crypto/seal';
import { loadServerIdentity, type ServerIdentity } from './db/meta';
import { Users } from './db/users';
import { NotificationHub } from './realtime/sockets';
import { SyncRooms } from './realtime/sync-rooms';
import { SyncStore } from './realtime/sync-store';
import { WsTickets } from './realtime/tickets';
import { AccountMail } from './mail/account-mail';
import { OutboxMailer } from './mail/outbox';
import packageJson from '../package.json';

export const SERVER_VERSION: string = packageJson.version;

export interface ServiceDeps {
  db: Database;
  config: ServerConfig;
  encryptionKey: Buffer;
  /** Milliseconds since the epoch; tests move it. */
  now?: () => number;
}

/** Everything the routes share, built once per server. */
export interface Services {
  config: ServerConfig;
  db: Database;
  now: () => number;
  version: string;
  identity: ServerIdentity;
  users: Users;
  sessions: Sessions;
  challenges: LoginChallenges;
  captchas: Captchas;
  failedLogins: FailedLogins;
  tickets: WsTickets;
  notifications: NotificationHub;
  /** Co-editing rooms (the /sync/<note id> socket). */
  sync: SyncRooms;
  emailTokens: EmailTokens;
  accountMail: AccountMail;
  /** Uploaded files: rows in the database, bytes under the data directory. */
  attachments: AttachmentStore;
}

export function createServices({ db, config, encryptionKey, now = Date.now }: ServiceDeps): Services {
  const sealer = new Sealer(encryptionKey);
  const identity = loadServerIdentity(db, sealer);
  const emailTokens = new EmailTokens(db, now);
  return {
    config,
    db,
    now,
    version: SERVER_VERSION,
    identity,
    users: new Users(db),
    sessions: new Sessions(db, sealer, identity.tokenSecret, now),
    challenges: new LoginChallenges(now),
    captchas: new Captchas(now),
    failedLogins: new FailedLogins(now),
    tickets: new WsTickets(now),
    notifications: new NotificationHub(),
    sync: new SyncRooms(new SyncStore(db, now)),
    emailTokens,
    accountMail: new AccountMail(emailTokens, new OutboxMailer(config.dataDir, now), config.publicUrl),
    attachments: new AttachmentStore(db, config.dataDir, {
      maxUploadSize: config.maxUploadSize,
      quota: config.attachmentQuota,
      chunkSize: config.uploadChunkSize,
    }, now),
  };
}
