import { randomBytes } from 'node:crypto';
import { mkdirSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

/** A message the server would send: plain text, one recipient. */
export interface Mail {
  /** Short machine name of the message ("verify-email", "reset-password"); part of the file name. */
  kind: string;
  to: string;
  subject: string;
  text: string;
  /** The link the message carries, kept beside the text so tests and users can follow it. */
  link: string;
}

export interface Mailer {
  send(mail: Mail): void;
}

export const OUTBOX_DIR = 'outbox';
export const MAIL_FROM = 'Tavrin <no-reply@tavrin.invalid>';

// Header values come from checked addresses and fixed subjects; a line break would still start a
// new header, so any is dropped.
const headerValue = (value: string): string => value.replace(/[\r\n]+/g, ' ');

function encodedWord(value: string): string {
  // eslint-disable-next-line no-control-regex
  return /^[\x20-\x7e]*$/.test(value) ? value : `=?UTF-8?B?${Buffer.from(value, 'utf8').toString('base64')}?=`;
}

/** RFC 5322 text of a message (UTF-8 body, 8bit). */
export function formatEml(mail: Mail, date: Date, messageId: string): string {
  const headers = [
    `From: ${MAIL_FROM}`,
    `To: ${headerValue(mail.to)}`,
    `Subject: ${encodedWord(headerValue(mail.subject))}`,
    `Date: ${date.toUTCString()}`,
    `Message-ID: <${messageId}@tavrin.invalid>`,
    'MIME-Version: 1.0',
    'Content-Type: text/plain; charset=utf-8',
    'Content-Transfer-Encoding: 8bit',
    `X-Tavrin-Kind: ${headerValue(mail.kind)}`,
    `X-Tavrin-Link: ${headerValue(mail.link)}`,
  ];
  return `${headers.join('\r\n')}\r\n\r\n${mail.text.replace(/\r?\n/g, '\r\n')}\r\n`;
}

/**
 * Without a mail transport every message is written to <data dir>/outbox/<time>-<kind>-<id>.eml
 * (0600: the links are sign-in secrets). The log names the file, never the link.
 * Without a data directory the message is dropped with a log line.
 */
export class OutboxMailer implements Mailer {
  constructor(
    private readonly dataDir: string | null,
    private readonly now: () => number,
    private readonly log: (line: string) => void = (line) => process.stdout.write(`[server] ${line}\n`),
  ) {}

  send(mail: Mail): void {
    if (this.dataDir === null) {
      this.log(`mail "${mail.kind}" not sent: no mail transport and no data directory for the outbox`);
      return;
    }
    const dir = join(this.dataDir, OUTBOX_DIR);
    mkdirSync(dir, { recursive: true, mode: 0o700 });
    const date = new Date(this.now());
    const id = randomBytes(6).toString('hex');
    const stamp = date.toISOString().replace(/[-:]/g, '').replace('.', '');
    const name = `${stamp}-${mail.kind}-${id}.eml`;
    const temp = join(dir, `.${name}.tmp`);
    writeFileSync(temp, formatEml(mail, date, `${stamp}.${id}`), { mode: 0o600 });
    renameSync(temp, join(dir, name));
    this.log(`mail "${mail.kind}" written to ${OUTBOX_DIR}/${name} (no mail transport configured)`);
  }
}
