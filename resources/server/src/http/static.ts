import { createReadStream, realpathSync, statSync, type Stats } from 'node:fs';
import { extname, join, relative, sep } from 'node:path';
import type { RequestContext } from './router';
import { notFound } from './router';

const MIME_TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.map': 'application/json; charset=utf-8',
  '.webmanifest': 'application/manifest+json; charset=utf-8',
  '.txt': 'text/plain; charset=utf-8',
  '.xml': 'application/xml; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.jpeg': 'image/jpeg',
  '.gif': 'image/gif',
  '.webp': 'image/webp',
  '.avif': 'image/avif',
  '.ico': 'image/x-icon',
  '.woff': 'font/woff',
  '.woff2': 'font/woff2',
  '.ttf': 'font/ttf',
  '.otf': 'font/otf',
  '.wasm': 'application/wasm',
  '.mp3': 'audio/mpeg',
  '.wav': 'audio/wav',
  '.ogg': 'audio/ogg',
  '.webm': 'video/webm',
  '.mp4': 'video/mp4',
  '.pdf': 'application/pdf',
  '.traineddata': 'application/octet-stream',
};

export function mimeType(file: string): string {
  return MIME_TYPES[extname(file).toLowerCase()] ?? 'application/octet-stream';
}

/** Hashed build output may be kept for good; everything else is revalidated (index.html, sw.js, icons). */
function cacheControl(relativePath: string): string {
  return relativePath.startsWith(`assets${sep}`) ? 'public, max-age=31536000, immutable' : 'no-cache';
}

/**
 * Maps a request path to a file below root, or null: "/" is index.html; encoded or literal "..",
 * backslashes, NUL bytes and symbolic links leading out of root are refused.
 */
export function resolveStaticFile(root: string, urlPath: string): { file: string; stats: Stats; relativePath: string } | null {
  let decoded: string;
  try {
    decoded = decodeURIComponent(urlPath);
  } catch {
    return null;
  }
  if (!decoded.startsWith('/') || decoded.includes('\0') || decoded.includes('\\')) return null;
  const segments = decoded.split('/').slice(1);
  if (segments.some((segment) => segment === '..' || segment === '.')) return null;
  if (decoded.endsWith('/')) segments[segments.length - 1] = 'index.html';
  let realRoot: string;
  let realFile: string;
  try {
    realRoot = realpathSync(root);
    realFile = realpathSync(join(realRoot, ...segments));
  } catch {
    return null;
  }
  const relativePath = relative(realRoot, realFile);
  if (relativePath === '' || relativePath.startsWith(`..${sep}`) || relativePath === '..') return null;
  let stats: Stats;
  try {
    stats = statSync(realFile);
  } catch {
    return null;
  }
  if (!stats.isFile()) return null;
  return { file: realFile, stats, relativePath };
}

/** Serves the built web application (GET and HEAD); anything it does not hold answers the route 404. */
export function staticFiles(root: string | null) {
  return ({ req, res, method, path }: RequestContext): void | Promise<void> => {
    if (root === null || (method !== 'GET' && method !== 'HEAD') || path === '/api' || path.startsWith('/api/')) {
      throw notFound(method, path);
    }
    const found = resolveStaticFile(root, path);
    if (found === null) throw notFound(method, path);
    const { file, stats, relativePath } = found;
    const etag = `W/"${stats.size.toString(16)}-${Math.floor(stats.mtimeMs).toString(16)}"`;
    const headers: Record<string, string | number> = {
      'Content-Type': mimeType(file),
      'Cache-Control': cacheControl(relativePath),
      ETag: etag,
      'Last-Modified': stats.mtime.toUTCString(),
      'X-Content-Type-Options': 'nosniff',
    };
    if (req.headers['if-none-match'] === etag) {
      res.writeHead(304, headers);
      res.end();
      return;
    }
    headers['Content-Length'] = stats.size;
    if (method === 'HEAD') {
      res.writeHead(200, headers);
      res.end();
      return;
    }
    return new Promise<void>((resolve, reject) => {
      const stream = createReadStream(file);
      stream.once('open', () => {
        res.writeHead(200, headers);
        stream.pipe(res);
        resolve();
      });
      stream.once('error', () => {
        if (res.headersSent) {
          res.destroy();
          resolve();
        } else {
          reject(notFound(method, path));
        }
      });
    });
  };
}
