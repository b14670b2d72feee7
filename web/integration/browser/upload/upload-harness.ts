// A test page (never part of the product build): the page's own upload client in a real
// browser, driven from outside through window.uploadHarness.
import { attachmentApi } from '../../../core/api/clients/attachments';
import { authApi } from '../../../core/api/clients/auth';
import { getAccessToken, setTokens } from '../../../core/api/tokens';
import { newClientAttachmentId } from '../../../core/images/ids';
import { hashFileSha256 } from '../../../core/uploads/hash';
import { resumableUpload } from '../../../core/uploads/resumable';

let file: File | null = null;

function current(): File {
  if (!file) throw new Error('makeFile first');
  return file;
}

const harness = {
  async signUp(username: string, password: string): Promise<string> {
    const answer = await authApi.register({ username, password, language: 'en-US' });
    setTokens(answer.access_token, answer.refresh_token);
    return getAccessToken() ?? '';
  },
  /** A file of `bytes` random bytes, held by the page (parts of 4 MiB). */
  makeFile(bytes: number): number {
    const parts: Uint8Array<ArrayBuffer>[] = [];
    for (let offset = 0; offset < bytes; offset += 4 * 1024 * 1024) {
      const part = new Uint8Array(Math.min(4 * 1024 * 1024, bytes - offset));
      for (let i = 0; i < part.length; i += 65_536) crypto.getRandomValues(part.subarray(i, i + 65_536));
      parts.push(part);
    }
    file = new File(parts, 'bench.bin', { type: 'application/octet-stream' });
    return file.size;
  },
  async hash(): Promise<{ ms: number; hash: string }> {
    const started = performance.now();
    const hash = await hashFileSha256(current());
    return { ms: performance.now() - started, hash };
  },
  /** The chunked upload as the page runs it: hash, init, chunks (each hashed), complete. */
  async resumable(): Promise<{ ms: number; size: number }> {
    const started = performance.now();
    const done = await resumableUpload({ file: current(), id: newClientAttachmentId() });
    return { ms: performance.now() - started, size: done.size };
  },
  /** The plain multipart upload of the page. */
  async multipart(): Promise<{ ms: number; size: number }> {
    const started = performance.now();
    const done = await attachmentApi.upload(current());
    return { ms: performance.now() - started, size: done.size };
  },
};

declare global {
  interface Window {
    uploadHarness: typeof harness;
  }
}
window.uploadHarness = harness;
document.getElementById('status')!.textContent = 'ready';
