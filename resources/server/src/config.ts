import { realpathSync } from 'node:fs';
import { dirname, resolve } from 'node:path';

export const DEFAULT_PORT = 38080;

export const DEPLOYMENT_MODES = ['self-hosted', 'local', 'cloud', 'icloud'] as const;
export type DeploymentMode = (typeof DEPLOYMENT_MODES)[number];

export interface ServerConfig {
  /** TCP port on 127.0.0.1; 0 lets the system choose. */
  port: number;
  /** Directory holding tavrin.db; null keeps the database in memory. */
  dataDir: string | null;
  /** Started by the desktop shell (TAVRIN_DESKTOP_MODE=1). */
  desktopMode: boolean;
  deploymentMode: DeploymentMode;
  /** Deploy kind reported by /info, e.g. "desktop-linux" or "desktop-win". */
  deploy: string;
  storageMode: string;
  ffmpegPath: string | null;
  /** Process whose end stops this server. */
  parentPid: number | null;
  /** Directory of the built web application served at "/"; null serves nothing. */
  webDist: string | null;
  enableRegistration: boolean;
  /** Public address of this server (mailed links; also a trusted page origin and host name), no trailing "/". */
  publicUrl: string | null;
  /** Address of the tunnel that publishes this server (a trusted page origin and host name). */
  tunnelUrl: string | null;
  /** Further page origins an administrator trusts (TAVRIN_ALLOWED_ORIGINS), normalised. */
  allowedOrigins: string[];
  /** Largest attachment, in bytes (TAVRIN_MAX_UPLOAD_SIZE; reported by /info). */
  maxUploadSize: number;
  /** Bytes of attachments each user may keep (TAVRIN_ATTACHMENT_QUOTA); 0 = no limit. */
  attachmentQuota: number;
  /** Chunk size named to resumable uploads (TAVRIN_UPLOAD_CHUNK_SIZE). */
  uploadChunkSize: number;
}

export const DEFAULT_MAX_UPLOAD_SIZE = 1024 * 1024 * 1024;
export const DEFAULT_UPLOAD_CHUNK_SIZE = 5 * 1024 * 1024;

/** A byte count from the environment: decimal digits within [min, max]; unset = fallback. */
function readBytes(env: NodeJS.ProcessEnv, name: string, fallback: number, min: number, max: number): number {
  const text = nonEmpty(env[name]);
  if (text === null) return fallback;
  const value = /^[0-9]{1,16}$/.test(text) ? Number(text) : NaN;
  if (!(value >= min && value <= max)) throw new Error(`invalid ${name}: ${JSON.stringify(text)} (expected bytes from ${min} to ${max})`);
  return value;
}

/** Parses a port: decimal digits only, 0..65535. */
export function parsePort(text: string): number | null {
  if (!/^[0-9]{1,5}$/.test(text)) return null;
  const port = Number(text);
  return port <= 65535 ? port : null;
}

/** Parses a process id: decimal digits only, above 1 (0 and 1 are never a parent to watch). */
export function parsePid(text: string): number | null {
  if (!/^[0-9]{1,10}$/.test(text)) return null;
  const pid = Number(text);
  return pid > 1 && pid <= 0x7fffffff ? pid : null;
}

const DEPLOY_PATTERN = /^[a-z0-9][a-z0-9-]{0,31}$/;

/** Where the built web app sits relative to this bundle: <repo>/web/dist from <repo>/resources/server/dist. */
export function defaultWebDist(bundleFile: string): string {
  let real = bundleFile;
  try {
    real = realpathSync(bundleFile);
  } catch {
    // keep the given path
  }
  return resolve(dirname(real), '..', '..', '..', 'web', 'dist');
}

/**
 * An http(s) address without query, fragment or credentials (TAVRIN_PUBLIC_URL, TAVRIN_TUNNEL_URL),
 * without its trailing "/"; null when unset.
 */
export function readHttpUrl(env: NodeJS.ProcessEnv, name: string): string | null {
  const value = env[name];
  if (value === undefined || value === '') return null;
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    throw new Error(`invalid ${name}: ${JSON.stringify(value)}`);
  }
  if ((url.protocol !== 'http:' && url.protocol !== 'https:') || url.search !== '' || url.hash !== '' || url.username !== '' || url.password !== '') {
    throw new Error(`invalid ${name}: ${JSON.stringify(value)} (expected an http(s) address without query, fragment or credentials)`);
  }
  return url.href.replace(/\/+$/, '');
}

/**
 * Normalises a page origin as browsers send it: http(s) origins through URL (lower-case host,
 * default port dropped); other schemes (the desktop page's "tavrin://localhost") lower-cased as
 * written. Anything with a path, query, credentials or wildcard is not an origin: null.
 */
export function normalizeOrigin(text: string): string | null {
  const value = text.trim();
  if (value === '' || value === 'null' || value.includes('*')) return null;
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    return null;
  }
  if (url.username !== '' || url.password !== '' || url.search !== '' || url.hash !== '') return null;
  if (url.protocol === 'http:' || url.protocol === 'https:') {
    return /^https?:\/\/[^/?#]+\/?$/i.test(value) ? url.origin : null;
  }
  // Custom schemes: scheme://host[:port] and nothing more.
  const match = /^([a-z][a-z0-9+.-]*):\/\/([a-z0-9.-]+(?::[0-9]{1,5})?)\/?$/i.exec(value);
  return match ? `${match[1]!.toLowerCase()}://${match[2]!.toLowerCase()}` : null;
}

function nonEmpty(value: string | undefined): string | null {
  return value !== undefined && value !== '' ? value : null;
}

export function readConfig(env: NodeJS.ProcessEnv, bundleFile: string = __filename): ServerConfig {
  let port = DEFAULT_PORT;
  const portText = nonEmpty(env.TAVRIN_PORT);
  if (portText !== null) {
    const parsed = parsePort(portText);
    if (parsed === null) throw new Error(`invalid TAVRIN_PORT: ${JSON.stringify(portText)}`);
    port = parsed;
  }

  const desktopMode = env.TAVRIN_DESKTOP_MODE === '1';

  const modeText = nonEmpty(env.TAVRIN_DEPLOYMENT_MODE);
  let deploymentMode: DeploymentMode = desktopMode ? 'local' : 'self-hosted';
  if (modeText !== null) {
    if (!(DEPLOYMENT_MODES as readonly string[]).includes(modeText)) {
      throw new Error(`invalid TAVRIN_DEPLOYMENT_MODE: ${JSON.stringify(modeText)}`);
    }
    deploymentMode = modeText as DeploymentMode;
  }

  const deployText = nonEmpty(env.TAVRIN_DEPLOY);
  if (deployText !== null && !DEPLOY_PATTERN.test(deployText)) {
    throw new Error(`invalid TAVRIN_DEPLOY: ${JSON.stringify(deployText)}`);
  }

  const storageMode = nonEmpty(env.TAVRIN_STORAGE_MODE) ?? 'sqlite';
  if (storageMode !== 'sqlite') throw new Error(`unsupported TAVRIN_STORAGE_MODE: ${JSON.stringify(storageMode)}`);

  let parentPid: number | null = null;
  const pidText = nonEmpty(env.TAVRIN_PARENT_PID);
  if (pidText !== null) {
    parentPid = parsePid(pidText);
    if (parentPid === null) throw new Error(`invalid TAVRIN_PARENT_PID: ${JSON.stringify(pidText)}`);
  }

  const registrationText = nonEmpty(env.TAVRIN_ENABLE_REGISTRATION);
  if (registrationText !== null && registrationText !== '0' && registrationText !== '1') {
    throw new Error(`invalid TAVRIN_ENABLE_REGISTRATION: ${JSON.stringify(registrationText)} (expected 0 or 1)`);
  }

  const allowedOrigins: string[] = [];
  for (const item of (env.TAVRIN_ALLOWED_ORIGINS ?? '').split(',')) {
    if (item.trim() === '') continue;
    const origin = normalizeOrigin(item);
    if (origin === null) {
      throw new Error(`invalid TAVRIN_ALLOWED_ORIGINS entry: ${JSON.stringify(item.trim())} (expected origins such as https://notes.example.com, comma-separated)`);
    }
    if (!allowedOrigins.includes(origin)) allowedOrigins.push(origin);
  }

  const webDistText = env.TAVRIN_WEB_DIST;
  return {
    port,
    dataDir: nonEmpty(env.TAVRIN_DATA_DIR),
    desktopMode,
    deploymentMode,
    deploy: deployText ?? (desktopMode ? 'unknown' : 'self-hosted'),
    storageMode,
    ffmpegPath: nonEmpty(env.TAVRIN_FFMPEG_PATH),
    parentPid,
    // An explicitly empty TAVRIN_WEB_DIST turns static serving off.
    webDist: webDistText === undefined ? defaultWebDist(bundleFile) : webDistText === '' ? null : resolve(webDistText),
    enableRegistration: registrationText !== '0',
    publicUrl: readHttpUrl(env, 'TAVRIN_PUBLIC_URL'),
    tunnelUrl: readHttpUrl(env, 'TAVRIN_TUNNEL_URL'),
    allowedOrigins,
    maxUploadSize: readBytes(env, 'TAVRIN_MAX_UPLOAD_SIZE', DEFAULT_MAX_UPLOAD_SIZE, 1, 2 ** 40),
    attachmentQuota: readBytes(env, 'TAVRIN_ATTACHMENT_QUOTA', 0, 0, 2 ** 50),
    uploadChunkSize: readBytes(env, 'TAVRIN_UPLOAD_CHUNK_SIZE', DEFAULT_UPLOAD_CHUNK_SIZE, 64 * 1024, 64 * 1024 * 1024),
  };
}
