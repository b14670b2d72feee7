import type { ServerConfig } from '../config';
import { normalizeOrigin } from '../config';

/** Origin of the desktop shell's page. */
export const SHELL_ORIGIN = 'tavrin://localhost';

const LOOPBACK_NAMES = ['127.0.0.1', 'localhost', '[::1]'];

/**
 * Who may talk to this server from a browser, and under which names it may be reached.
 *
 * Trusted page origins: the desktop page, the server's own loopback origins (the web application it
 * serves), its public address, its tunnel address and whatever an administrator lists in
 * TAVRIN_ALLOWED_ORIGINS. Any other web site the user happens to visit is refused, so it cannot
 * create accounts, read captchas or guess passwords through the user's browser.
 *
 * Host names: the loopback names with this server's port, and the host names of the public address,
 * the tunnel address and the listed origins (any port: a proxy in front may keep or drop it). A name
 * that resolves to 127.0.0.1 only because an attacker's DNS says so (DNS rebinding) is refused.
 */
export class OriginPolicy {
  private cachedPort: number | null = null;
  private origins: Set<string> | null = null;
  private readonly configuredHosts: Set<string>;
  private readonly configuredExact: Set<string>;

  /** `port` reads the listening port (null before listening: port 0 picks one at listen time). */
  constructor(
    private readonly config: Pick<ServerConfig, 'publicUrl' | 'tunnelUrl' | 'allowedOrigins'>,
    private readonly port: () => number | null,
  ) {
    this.configuredHosts = new Set();
    this.configuredExact = new Set();
    for (const address of [config.publicUrl, config.tunnelUrl, ...config.allowedOrigins]) {
      if (address === null) continue;
      const url = safeUrl(address);
      if (!url || (url.protocol !== 'http:' && url.protocol !== 'https:')) continue;
      const name = url.hostname.toLowerCase();
      // A loopback name stands for this server only with this server's port, or as configured exactly
      // (a development server on another port that forwards its Host).
      if (LOOPBACK_NAMES.includes(name)) this.configuredExact.add(url.host.toLowerCase());
      else this.configuredHosts.add(name);
    }
  }

  private listeningPort(): number | null {
    if (this.cachedPort === null) this.cachedPort = this.port();
    return this.cachedPort;
  }

  private trusted(): Set<string> {
    if (this.origins !== null) return this.origins;
    const port = this.listeningPort();
    const set = new Set<string>([SHELL_ORIGIN]);
    if (port !== null) {
      for (const name of LOOPBACK_NAMES) set.add(port === 80 ? `http://${name}` : `http://${name}:${port}`);
    }
    for (const address of [this.config.publicUrl, this.config.tunnelUrl]) {
      const url = address === null ? null : safeUrl(address);
      if (url) set.add(url.origin);
    }
    for (const origin of this.config.allowedOrigins) set.add(origin);
    // Only cached once the port is known, so a request before listening cannot freeze a partial set.
    if (port !== null) this.origins = set;
    return set;
  }

  /** Whether a page of this origin (the Origin header as sent) may call private routes. */
  originAllowed(origin: string): boolean {
    const trusted = this.trusted();
    if (trusted.has(origin)) return true;
    const normalized = normalizeOrigin(origin);
    return normalized !== null && trusted.has(normalized);
  }

  /** Whether the Host header names this server. A request without one (HTTP/1.0 tools) passes. */
  hostAllowed(host: string | undefined): boolean {
    if (host === undefined) return true;
    const value = host.trim().toLowerCase();
    if (this.configuredExact.has(value)) return true;
    const parsed = splitHost(value);
    if (parsed === null) return false;
    if (LOOPBACK_NAMES.includes(parsed.name)) {
      const port = this.listeningPort();
      return port !== null && (parsed.port ?? 80) === port;
    }
    const bare = parsed.name.startsWith('[') ? parsed.name : parsed.name.replace(/\.$/, '');
    return this.configuredHosts.has(bare);
  }
}

function safeUrl(text: string): URL | null {
  try {
    return new URL(text);
  } catch {
    return null;
  }
}

/** "name[:port]" or "[v6]:port" → parts; null for anything malformed. */
function splitHost(host: string): { name: string; port: number | null } | null {
  let name: string;
  let rest: string;
  if (host.startsWith('[')) {
    const end = host.indexOf(']');
    if (end < 0) return null;
    name = host.slice(0, end + 1);
    rest = host.slice(end + 1);
  } else {
    const colon = host.indexOf(':');
    name = colon < 0 ? host : host.slice(0, colon);
    rest = colon < 0 ? '' : host.slice(colon);
  }
  if (name === '' || name === '[]') return null;
  if (rest === '') return { name, port: null };
  if (!/^:[0-9]{1,5}$/.test(rest)) return null;
  const port = Number(rest.slice(1));
  return port <= 65535 ? { name, port } : null;
}
