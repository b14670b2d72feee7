import { readFileSync } from 'node:fs';
import { sendJson } from '../http/respond';
import type { Router } from '../http/router';
import type { Services } from '../services';

/** What a release feed file may say about the newest version (JSON object). */
export interface UpdateFeed {
  latest?: string;
  changelog?: string;
  releaseUrl?: string;
  upgradeHint?: { kind: string; command?: string; text?: string; docUrl?: string; downloadUrl?: string };
}

const VERSION = /^v?\d+(\.\d+){0,2}$/i;
const text = (v: unknown, max = 20_000): string | undefined => (typeof v === 'string' && v !== '' && v.length <= max ? v : undefined);

function numbers(version: string): number[] {
  const parts = version.replace(/^v/i, '').split('.').map((p) => parseInt(p, 10));
  return [0, 1, 2].map((i) => (Number.isFinite(parts[i]) ? (parts[i] as number) : 0));
}

/** True when version a is newer than b (major, minor, patch). */
export function isNewer(a: string, b: string): boolean {
  const x = numbers(a);
  const y = numbers(b);
  for (let i = 0; i < 3; i++) if (x[i] !== y[i]) return (x[i] as number) > (y[i] as number);
  return false;
}

/**
 * Reads the release feed file: a JSON object naming the newest version. No file configured,
 * an unreadable file or a malformed one all mean "nothing newer is known".
 */
export function readFeed(path: string | undefined, log: (line: string) => void = () => {}): UpdateFeed {
  if (!path) return {};
  let raw: unknown;
  try {
    raw = JSON.parse(readFileSync(path, 'utf8'));
  } catch (error) {
    log(`[update] release feed unreadable: ${(error as Error).message}`);
    return {};
  }
  if (raw === null || typeof raw !== 'object' || Array.isArray(raw)) return {};
  const r = raw as Record<string, unknown>;
  const latest = text(r.latest, 64);
  const feed: UpdateFeed = {};
  if (latest && VERSION.test(latest)) feed.latest = latest.replace(/^v/i, '');
  if (text(r.changelog)) feed.changelog = text(r.changelog);
  if (text(r.releaseUrl, 2048)) feed.releaseUrl = text(r.releaseUrl, 2048);
  const h = r.upgradeHint;
  if (h !== null && typeof h === 'object' && !Array.isArray(h)) {
    const hint = h as Record<string, unknown>;
    feed.upgradeHint = {
      kind: text(hint.kind, 64) ?? 'doc',
      ...(text(hint.command, 2048) ? { command: text(hint.command, 2048) } : {}),
      ...(text(hint.text) ? { text: text(hint.text) } : {}),
      ...(text(hint.docUrl, 2048) ? { docUrl: text(hint.docUrl, 2048) } : {}),
      ...(text(hint.downloadUrl, 2048) ? { downloadUrl: text(hint.downloadUrl, 2048) } : {}),
    };
  }
  return feed;
}

/**
 * Update status for signed-in users. This server has no release service to ask: the newest
 * version comes from an optional feed file (TAVRIN_UPDATE_FEED), read at start and again on
 * every explicit check.
 */
export function registerUpdateRoutes(router: Router, services: Services, feedPath: string | undefined = process.env.TAVRIN_UPDATE_FEED): void {
  const log = (line: string) => process.stderr.write(`${line}\n`);
  let feed = readFeed(feedPath, log);

  const status = (isAdmin: boolean) => {
    const latest = feed.latest ?? services.version;
    return {
      current: services.version,
      latest,
      hasUpdate: isNewer(latest, services.version),
      ...(feed.changelog ? { changelog: feed.changelog } : {}),
      deploy: services.config.deploy,
      ...(feed.releaseUrl ? { releaseUrl: feed.releaseUrl } : {}),
      viewerIsAdmin: isAdmin,
      ...(feed.upgradeHint ? { upgradeHint: feed.upgradeHint } : {}),
    };
  };

  router.get('/api/update/status', ({ req, res }) => {
    const { user } = services.sessions.authenticate(req);
    sendJson(res, 200, status(user.role === 'admin'));
  });

  router.post('/api/update/check', ({ req, res }) => {
    const { user } = services.sessions.authenticate(req);
    feed = readFeed(feedPath, log);
    sendJson(res, 200, status(user.role === 'admin'));
  });
}
