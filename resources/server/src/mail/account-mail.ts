import type { IncomingMessage } from 'node:http';
import { readHttpUrl } from '../config';
import type { EmailTokens } from '../auth/email-tokens';
import type { UserRow } from '../db/users';
import type { Mail, Mailer } from './outbox';

/**
 * Where mailed links point: TAVRIN_PUBLIC_URL when set (an http(s) address without query or
 * fragment), else this server's own loopback origin, which serves the web application. Request
 * headers (Host, Origin) are never used: a caller could aim a reset link at another site.
 */
export function readPublicUrl(env: NodeJS.ProcessEnv): string | null {
  return readHttpUrl(env, 'TAVRIN_PUBLIC_URL');
}

const isChinese = (language: string): boolean => language.toLowerCase().startsWith('zh');

const TEXTS = {
  verify: {
    en: {
      subject: 'Tavrin: confirm your email address',
      body: (name: string, link: string) =>
        `Hello ${name},\n\nopen this link to confirm the email address of your Tavrin account:\n\n${link}\n\nThe link is valid for 24 hours and works once. If you did not create this account, ignore this message.\n`,
    },
    zh: {
      subject: 'Tavrin:验证你的邮箱',
      body: (name: string, link: string) => `${name},你好:\n\n打开下面的链接,验证你的 Tavrin 账号邮箱:\n\n${link}\n\n链接 24 小时内有效,只能使用一次。如果这不是你的操作,请忽略本邮件。\n`,
    },
  },
  reset: {
    en: {
      subject: 'Tavrin: reset your password',
      body: (name: string, link: string) =>
        `Hello ${name},\n\nopen this link to set a new password for your Tavrin account:\n\n${link}\n\nThe link is valid for 1 hour and works once. If you did not ask for this, ignore this message; your password stays as it is.\n`,
    },
    zh: {
      subject: 'Tavrin:重置密码',
      body: (name: string, link: string) => `${name},你好:\n\n打开下面的链接,为你的 Tavrin 账号设置新密码:\n\n${link}\n\n链接 1 小时内有效,只能使用一次。如果这不是你的操作,请忽略本邮件,密码不会改变。\n`,
    },
  },
} as const;

/** Builds and sends the verification and reset messages. */
export class AccountMail {
  constructor(
    private readonly tokens: EmailTokens,
    private readonly mailer: Mailer,
    private readonly publicUrl: string | null,
  ) {}

  private origin(req: IncomingMessage): string {
    return this.publicUrl ?? `http://127.0.0.1:${req.socket.localPort ?? 38080}`;
  }

  private send(kind: 'verify' | 'reset', user: UserRow, email: string, req: IncomingMessage): void {
    const token = this.tokens.issue(kind, user.id, email);
    const route = kind === 'verify' ? 'verify-email' : 'reset-password';
    const link = `${this.origin(req)}/#/${route}?token=${token}`;
    const texts = TEXTS[kind][isChinese(user.language) ? 'zh' : 'en'];
    const mail: Mail = { kind: route, to: email, subject: texts.subject, text: texts.body(user.username, link), link };
    this.mailer.send(mail);
  }

  sendVerification(user: UserRow, req: IncomingMessage): void {
    if (user.email) this.send('verify', user, user.email, req);
  }

  sendReset(user: UserRow, email: string, req: IncomingMessage): void {
    this.send('reset', user, email, req);
  }
}
