import BetterSqlite3 from 'better-sqlite3';
import { createHash, randomBytes } from 'node:crypto';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { request } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { call } from './support/api';
import { signedIn, type UserApi } from './support/library';
import { killAll, startServer, type RunningServer } from './support/server-process';
import { joinNote } from './support/sync-client';
import * as Y from 'yjs';

const MiB = 1024 * 1024;
const CHUNK = 1 * MiB;
const MAX_UPLOAD = 8 * MiB;
const PNG = Buffer.concat([Buffer.from('89504e470d0a1a0a0000000d49484452', 'hex'), randomBytes(200)]);
const sha = (bytes: Buffer): string => createHash('sha256').update(bytes).digest('hex');

let tmp: string;
let dataDir: string;
let server: RunningServer;
let base: string;
let alice: UserApi;
let bob: UserApi;

const env = (): Record<string, string> => ({
  TAVRIN_PORT: '0',
  TAVRIN_DATA_DIR: dataDir,
  ENCRYPTION_KEY: '5a'.repeat(32),
  TAVRIN_WEB_DIST: '',
  TAVRIN_UPLOAD_CHUNK_SIZE: String(CHUNK),
  TAVRIN_MAX_UPLOAD_SIZE: String(MAX_UPLOAD),
});

/** Starts the server; a restart keeps the port, so signed-in helpers keep working. */
async function start(port = '0'): Promise<void> {
  server = await startServer({ ...env(), TAVRIN_PORT: port });
  base = server.baseUrl;
}

beforeAll(async () => {
  tmp = mkdtempSync(join(tmpdir(), 'tavrin-attachments-test-'));
  dataDir = join(tmp, 'data');
  await start();
  [alice, bob] = await Promise.all([signedIn(base, 'alice'), signedIn(base, 'bob')]);
});
afterAll(async () => {
  await server?.stop();
  killAll();
  rmSync(tmp, { recursive: true, force: true });
});

interface Raw {
  status: number;
  headers: Headers;
  bytes: Buffer;
  json: any;
}

async function raw(method: string, path: string, init: { token?: string; body?: RequestInit['body']; headers?: Record<string, string> } = {}): Promise<Raw> {
  const headers: Record<string, string> = { ...init.headers };
  if (init.token !== undefined) headers.Authorization = `Bearer ${init.token}`;
  const res = await fetch(`${base}${path}`, { method, headers, body: init.body, duplex: 'half' } as RequestInit);
  const bytes = Buffer.from(await res.arrayBuffer());
  let json: any = null;
  try {
    json = JSON.parse(bytes.toString('utf8'));
  } catch {
    // binary answer
  }
  return { status: res.status, headers: res.headers, bytes, json };
}

function form(file: Buffer | null, fields: Record<string, string> = {}, filename = 'file.bin', type = 'application/octet-stream'): FormData {
  const data = new FormData();
  for (const [name, value] of Object.entries(fields)) data.append(name, value);
  if (file !== null) data.append('file', new Blob([file], { type }), filename);
  return data;
}

const upload = (user: UserApi | null, body: RequestInit['body'], headers: Record<string, string> = {}): Promise<Raw> =>
  raw('POST', '/api/attachments', { token: user?.token, body, headers });

const clientId = (): string => `a_${randomBytes(16).toString('hex')}`;

function fileSize(path: string): number {
  try {
    return statSync(path).size;
  } catch {
    return 0;
  }
}

/** Names of the stored files: they must all be random hex names inside files/. */
function storedFiles(): string[] {
  return readdirSync(join(dataDir, 'attachments', 'files'));
}

describe('multipart upload, download, meta and delete', () => {
  it('stores a file under a client id, hands it back to its owner only, replaces it on re-upload and deletes it', async () => {
    const id = clientId();
    const first = await upload(alice, form(PNG, { id, note_id: 'n_1' }, 'shot.png', 'image/png'));
    expect(first.status).toBe(201);
    expect(first.json).toMatchObject({ id, filename: 'shot.png', mime_type: 'image/png', size: PNG.length, url: `attachment:${id}`, note_id: 'n_1' });

    const got = await raw('GET', `/api/attachments/${id}`, { token: alice.token });
    expect(got.status).toBe(200);
    expect(got.bytes.equals(PNG)).toBe(true);
    expect(got.headers.get('content-type')).toBe('image/png');
    expect(got.headers.get('content-length')).toBe(String(PNG.length));
    expect(got.headers.get('x-content-type-options')).toBe('nosniff');
    expect(got.headers.get('content-disposition')).toMatch(/^inline; filename="shot.png"/);
    expect(got.headers.get('content-security-policy')).toMatch(/^sandbox/);

    const meta = await raw('GET', `/api/attachments/${id}/meta`, { token: alice.token });
    expect(meta.json).toMatchObject({ id, filename: 'shot.png', size: PNG.length, sha256: sha(PNG) });

    // The same id again (a drain whose first answer was lost): replaced, one file kept.
    const before = storedFiles().length;
    const second = Buffer.concat([PNG, Buffer.from('more')]);
    const again = await upload(alice, form(second, { id }, 'shot.png', 'image/png'));
    expect(again.status).toBe(201);
    expect(again.json.size).toBe(second.length);
    expect(storedFiles().length).toBe(before);
    expect((await raw('GET', `/api/attachments/${id}`, { token: alice.token })).bytes.equals(second)).toBe(true);

    expect((await raw('DELETE', `/api/attachments/${id}`, { token: alice.token })).status).toBe(204);
    expect(storedFiles().length).toBe(before - 1);
    for (const [method, path] of [['GET', `/api/attachments/${id}`], ['GET', `/api/attachments/${id}/meta`], ['DELETE', `/api/attachments/${id}`]] as const) {
      const gone = await raw(method, path, { token: alice.token });
      expect([method, path, gone.status, gone.json?.error]).toEqual([method, path, 404, 'ATTACHMENT_NOT_FOUND']);
    }
  });

  it('makes an id when none is sent, and keeps the bytes in a file rather than in the database', async () => {
    const bytes = randomBytes(5000);
    const answer = await upload(alice, form(bytes, {}, 'data.bin'));
    expect(answer.status).toBe(201);
    expect(answer.json.id).toMatch(/^a_[0-9a-f]{32}$/);
    expect(answer.json.mime_type).toBe('application/octet-stream');
    const files = storedFiles();
    expect(files.every((name) => /^[0-9a-f]{32}$/.test(name))).toBe(true);
    expect(files.some((name) => sha(readFileSync(join(dataDir, 'attachments', 'files', name))) === sha(bytes))).toBe(true);
  });

  it('reports an attachment whose file was lost from disk as missing, and takes it again under the same id', async () => {
    const id = clientId();
    const bytes = randomBytes(3000);
    const before = new Set(storedFiles());
    expect((await upload(alice, form(bytes, { id }))).status).toBe(201);
    const [name] = storedFiles().filter((file) => !before.has(file));
    rmSync(join(dataDir, 'attachments', 'files', name!));
    expect((await raw('GET', `/api/attachments/${id}/meta`, { token: alice.token })).status).toBe(404);
    expect((await raw('GET', `/api/attachments/${id}`, { token: alice.token })).status).toBe(404);
    expect((await upload(alice, form(bytes, { id }))).status).toBe(201);
    expect((await raw('GET', `/api/attachments/${id}`, { token: alice.token })).bytes.equals(bytes)).toBe(true);
  });

  it.each<[string, 'alice' | null, () => FormData | string, Record<string, string>, number, string | undefined]>([
    ['no token', null, () => form(PNG), {}, 401, undefined],
    ['not multipart', 'alice', () => JSON.stringify({ file: 'x' }), { 'Content-Type': 'application/json' }, 400, 'INVALID_BODY'],
    ['no file field', 'alice', () => form(null, { id: clientId() }), {}, 400, 'INVALID_BODY'],
    ['bad client id', 'alice', () => form(PNG, { id: 'a_../../x' }), {}, 400, 'INVALID_ID'],
    ['id too short', 'alice', () => form(PNG, { id: 'a_abc' }), {}, 400, 'INVALID_ID'],
    ['body cut before the closing boundary', 'alice', () => '--XyZ\r\nContent-Disposition: form-data; name="file"; filename="a"\r\n\r\nhello', { 'Content-Type': 'multipart/form-data; boundary=XyZ' }, 400, 'INVALID_BODY'],
    ['file over the limit', 'alice', () => form(Buffer.alloc(MAX_UPLOAD + 1)), {}, 413, 'FILE_TOO_LARGE'],
  ])('refuses an upload with %s', async (_name, who, body, headers, status, code) => {
    const answer = await upload(who === null ? null : alice, body(), headers);
    expect(answer.status).toBe(status);
    if (code !== undefined) expect(answer.json.error).toBe(code);
    if (code === 'FILE_TOO_LARGE') expect(answer.json.limit).toBe(MAX_UPLOAD);
  });

  it('never lets a second user take over, read, inspect or delete the first user\'s attachment', async () => {
    const id = clientId();
    expect((await upload(alice, form(PNG, { id }, 'mine.png'))).status).toBe(201);
    const takeover = await upload(bob, form(Buffer.from('evil'), { id }, 'mine.png'));
    expect([takeover.status, takeover.json.error]).toEqual([409, 'ATTACHMENT_ID_TAKEN']);
    for (const [method, path] of [['GET', `/api/attachments/${id}`], ['GET', `/api/attachments/${id}/meta`], ['DELETE', `/api/attachments/${id}`]] as const) {
      const asBob = await raw(method, path, { token: bob.token });
      expect([method, path, asBob.status]).toEqual([method, path, 404]);
      const anonymous = await raw(method, path);
      expect([method, path, anonymous.status]).toEqual([method, path, 401]);
      const query = await raw(method, `${path}?token=${alice.token}`);
      expect([method, path, 'query token', query.status]).toEqual([method, path, 'query token', 401]);
    }
    const still = await raw('GET', `/api/attachments/${id}`, { token: alice.token });
    expect(still.bytes.equals(PNG)).toBe(true);
  });
});

describe('uploaded names and contents are inert', () => {
  it.each([
    ['../../../../etc/passwd', 'passwd'],
    ['..\\..\\windows\\win.ini', 'win.ini'],
    ['/abs/path/report.pdf', 'report.pdf'],
    ['..', 'file'],
    ['a\u0007b\u001fc.txt', 'abc.txt'],
    ['名字 with spaces.txt', '名字 with spaces.txt'],
  ])('keeps the name %j only as the display name %j', async (name, shown) => {
    const outside = join(tmp, 'passwd');
    const answer = await upload(alice, form(Buffer.from('text'), {}, name, 'text/plain'));
    expect(answer.status).toBe(201);
    expect(answer.json.filename).toBe(shown);
    expect(storedFiles().every((file) => /^[0-9a-f]{32}$/.test(file))).toBe(true);
    expect(existsSync(outside)).toBe(false);
    const got = await raw('GET', `/api/attachments/${answer.json.id}`, { token: alice.token });
    expect(got.headers.get('content-disposition')).toContain(`filename*=UTF-8''${encodeURIComponent(shown)}`);
  });

  it.each([
    ['/api/attachments/..%2F..%2Ftavrin.db'],
    ['/api/attachments/..%2Fattachments%2Ffiles'],
    ['/api/attachments/resumable/..%2F..%2F/0'],
  ])('answers a path-like id %s with 404', async (path) => {
    const method = path.includes('resumable') ? 'PUT' : 'GET';
    const answer = await raw(method, path, { token: alice.token, body: method === 'PUT' ? Buffer.from('x') : undefined });
    expect(answer.status).toBe(404);
  });

  it.each([
    ['HTML declared as HTML', '<!doctype html><script>alert(1)</script>', 'page.html', 'text/html', 'text/html'],
    ['HTML declared as a PNG', '<html><body><script>alert(1)</script></body></html>', 'x.png', 'image/png', 'text/html'],
    ['SVG with a script', '<svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script></svg>', 'x.svg', 'image/svg+xml', 'image/svg+xml'],
    ['SVG declared as a JPEG', '<?xml version="1.0"?><svg onload="alert(1)"/>', 'x.jpg', 'image/jpeg', 'image/svg+xml'],
    ['text declared as a GIF', 'just words', 'x.gif', 'image/gif', 'application/octet-stream'],
  ])('serves %s as a sandboxed download', async (_name, text, filename, declared, recorded) => {
    const answer = await upload(alice, form(Buffer.from(text), {}, filename, declared));
    expect(answer.json.mime_type).toBe(recorded);
    const got = await raw('GET', `/api/attachments/${answer.json.id}`, { token: alice.token });
    expect(got.headers.get('content-type')).toBe(recorded);
    expect(got.headers.get('content-disposition')).toMatch(/^attachment;/);
    expect(got.headers.get('x-content-type-options')).toBe('nosniff');
    expect(got.headers.get('content-security-policy')).toMatch(/^sandbox;.*default-src 'none'/);
    expect(got.bytes.toString()).toBe(text);
  });
});

describe('precheck', () => {
  it.each([
    [0, { ok: true }],
    [MAX_UPLOAD, { ok: true }],
    [MAX_UPLOAD + 1, { ok: false, error: 'FILE_TOO_LARGE', limit: MAX_UPLOAD }],
  ])('size %d answers %j', async (size, expected) => {
    const answer = await alice.post('/api/attachments/precheck', { size });
    expect(answer.status).toBe(200);
    expect(answer.body).toMatchObject(expected);
    if (!expected.ok) expect(answer.body.message).toContain(String(MAX_UPLOAD));
  });

  it.each([[{}], [{ size: -1 }], [{ size: '10' }], [{ size: 1.5 }]])('refuses the body %j', async (body) => {
    const answer = await alice.post('/api/attachments/precheck', body);
    expect([answer.status, answer.body.error]).toEqual([400, 'INVALID_BODY']);
  });

  it('needs a signed-in user', async () => {
    expect((await call(base, 'POST', '/api/attachments/precheck', { body: { size: 1 } })).status).toBe(401);
  });
});

describe('resumable upload', () => {
  const put = (user: UserApi, uploadId: string, index: number | string, bytes: Buffer, hash?: string): Promise<Raw> =>
    raw('PUT', `/api/attachments/resumable/${uploadId}/${index}`, {
      token: user.token,
      body: bytes,
      headers: { 'Content-Type': 'application/octet-stream', ...(hash === undefined ? {} : { 'X-Chunk-Sha256': hash }) },
    });
  const chunkOf = (file: Buffer, i: number): Buffer => file.subarray(i * CHUNK, Math.min(file.length, (i + 1) * CHUNK));
  const init = (user: UserApi, file: Buffer, fields: Record<string, unknown> = {}) =>
    user.post('/api/attachments/resumable/init', {
      id: clientId(),
      note_id: null,
      filename: 'big.bin',
      mime_type: 'application/octet-stream',
      total_size: file.length,
      content_hash: sha(file),
      ...fields,
    });

  it('refuses a chunk with a wrong hash, takes it again, survives a server crash and resumes from the acknowledged chunks', async () => {
    const file = randomBytes(Math.round(3.5 * MiB));
    const id = clientId();
    const started = await init(alice, file, { id, filename: 'video.webm' });
    expect(started.status).toBe(200);
    expect(started.body).toEqual({ uploadId: expect.stringMatching(/^[0-9a-f]{32}$/), chunkSize: CHUNK, received: [] });
    const { uploadId } = started.body;

    expect((await put(alice, uploadId, 0, chunkOf(file, 0), sha(chunkOf(file, 0)))).status).toBe(200);
    const damaged = Buffer.from(chunkOf(file, 1));
    damaged[1234] = damaged[1234]! ^ 0xff;
    const refused = await put(alice, uploadId, 1, damaged, sha(chunkOf(file, 1)));
    expect([refused.status, refused.json.error]).toEqual([400, 'CHUNK_HASH_MISMATCH']);
    // Sent again whole: taken. And sent twice (a retry whose answer was lost): still fine.
    expect((await put(alice, uploadId, 1, chunkOf(file, 1), sha(chunkOf(file, 1)))).status).toBe(200);
    expect((await put(alice, uploadId, 1, chunkOf(file, 1))).status).toBe(200);

    // The server dies without any chance to clean up, and comes back.
    await server.stop('SIGKILL');
    await start(String(server.port));

    const resumed = await init(alice, file, { id, filename: 'video.webm' });
    expect(resumed.body).toEqual({ uploadId, chunkSize: CHUNK, received: [0, 1] });
    for (const i of [2, 3]) expect((await put(alice, uploadId, i, chunkOf(file, i))).status).toBe(200);
    const done = await alice.post(`/api/attachments/resumable/${uploadId}/complete`, {});
    expect(done.status).toBe(200);
    expect(done.body).toMatchObject({ id, size: file.length });

    const got = await raw('GET', `/api/attachments/${id}`, { token: alice.token });
    expect(sha(got.bytes)).toBe(sha(file));
    expect(got.headers.get('content-type')).toBe('application/octet-stream');
    expect(readdirSync(join(dataDir, 'attachments', 'uploads'))).not.toContain(uploadId);
    // The session is gone once completed.
    expect((await put(alice, uploadId, 0, chunkOf(file, 0))).status).toBe(404);
  });

  it('never keeps a file whose chunks do not make the announced hash', async () => {
    const file = randomBytes(2 * MiB + 10);
    const other = Buffer.from(file);
    other[other.length - 1] = other[other.length - 1]! ^ 1;
    const id = clientId();
    const { uploadId } = (await init(alice, file, { id })).body;
    for (let i = 0; i < 3; i++) expect((await put(alice, uploadId, i, chunkOf(other, i))).status).toBe(200);
    const done = await alice.post(`/api/attachments/resumable/${uploadId}/complete`, {});
    expect([done.status, done.body.error]).toEqual([400, 'CONTENT_HASH_MISMATCH']);
    expect((await raw('GET', `/api/attachments/${id}/meta`, { token: alice.token })).status).toBe(404);
    expect((await put(alice, uploadId, 0, chunkOf(file, 0))).status).toBe(404);
    expect(readdirSync(join(dataDir, 'attachments', 'tmp'))).toEqual([]);
  });

  it.each<[string, [index: number, good: boolean][], boolean]>([
    ['in order', [[0, true], [1, true], [2, true]], true],
    ['in reverse order', [[2, true], [1, true], [0, true]], true],
    ['with chunk 1 first wrong, then sent right', [[0, true], [1, false], [1, true], [2, true]], true],
    ['with chunk 0 sent twice', [[0, true], [0, true], [1, true], [2, true]], true],
    ['in order with a wrong chunk 2', [[0, true], [1, true], [2, false]], false],
    ['in reverse order with a wrong chunk 0', [[2, true], [1, true], [0, false]], false],
    ['with chunk 1 sent right, then replaced by wrong bytes', [[0, true], [1, true], [1, false], [2, true]], false],
  ])('assembles chunks sent %s only when the whole file matches its hash', async (_name, sends, kept) => {
    const file = randomBytes(2 * CHUNK + 777);
    const wrong = Buffer.from(file);
    for (let i = 0; i < 3; i++) wrong[i * CHUNK + 5] = wrong[i * CHUNK + 5]! ^ 0x55;
    const id = clientId();
    const { uploadId } = (await init(alice, file, { id })).body;
    for (const [index, good] of sends) expect((await put(alice, uploadId, index, chunkOf(good ? file : wrong, index))).status).toBe(200);
    const done = await alice.post(`/api/attachments/resumable/${uploadId}/complete`, {});
    if (kept) {
      expect(done.status).toBe(200);
      expect(sha((await raw('GET', `/api/attachments/${id}`, { token: alice.token })).bytes)).toBe(sha(file));
    } else {
      expect([done.status, done.body.error]).toEqual([400, 'CONTENT_HASH_MISMATCH']);
      expect((await raw('GET', `/api/attachments/${id}/meta`, { token: alice.token })).status).toBe(404);
    }
  });

  it('answers every step with the documented errors', async () => {
    const file = randomBytes(CHUNK + 100);
    const { uploadId } = (await init(alice, file)).body;
    const cases: [string, () => Promise<{ status: number; error: string | undefined }>, number, string | undefined][] = [
      ['init with a bad hash', async () => r(await init(alice, file, { content_hash: 'abc' })), 400, 'INVALID_BODY'],
      ['init with a negative size', async () => r(await init(alice, file, { total_size: -1 })), 400, 'INVALID_BODY'],
      ['init over the limit', async () => r(await init(alice, file, { total_size: MAX_UPLOAD + 1 })), 413, 'FILE_TOO_LARGE'],
      ['init with a bad id', async () => r(await init(alice, file, { id: '../x' })), 400, 'INVALID_ID'],
      ['init without a token', async () => r(await call(base, 'POST', '/api/attachments/resumable/init', { body: {} })), 401, 'UNAUTHORIZED'],
      ['chunk of an unknown upload', async () => rr(await put(alice, 'f'.repeat(32), 0, chunkOf(file, 0))), 404, 'UPLOAD_NOT_FOUND'],
      ['chunk of another user\'s upload', async () => rr(await put(bob, uploadId, 0, chunkOf(file, 0))), 404, 'UPLOAD_NOT_FOUND'],
      ['chunk index past the end', async () => rr(await put(alice, uploadId, 2, Buffer.alloc(10))), 400, 'CHUNK_OUT_OF_RANGE'],
      ['chunk index not a number', async () => rr(await put(alice, uploadId, '1e3', Buffer.alloc(10))), 400, 'INVALID_CHUNK_INDEX'],
      ['chunk of the wrong size', async () => rr(await put(alice, uploadId, 1, Buffer.alloc(99))), 400, 'CHUNK_SIZE_MISMATCH'],
      ['chunk larger than the chunk size', async () => rr(await put(alice, uploadId, 0, Buffer.alloc(CHUNK + 1))), 413, 'CHUNK_TOO_LARGE'],
      ['chunk with a malformed hash header', async () => rr(await put(alice, uploadId, 1, chunkOf(file, 1), 'zz')), 400, 'INVALID_BODY'],
      ['complete before every chunk arrived', async () => {
        await put(alice, uploadId, 1, chunkOf(file, 1));
        const answer = await alice.post(`/api/attachments/resumable/${uploadId}/complete`, {});
        expect(answer.body.missing).toEqual([0]);
        return r(answer);
      }, 400, 'UPLOAD_INCOMPLETE'],
      ['complete by another user', async () => r(await bob.post(`/api/attachments/resumable/${uploadId}/complete`, {})), 404, 'UPLOAD_NOT_FOUND'],
    ];
    for (const [name, run, status, error] of cases) {
      expect([name, await run()]).toEqual([name, { status, error }]);
    }
  });

  it.each([
    ['a chunk larger than the chunk size', 'CHUNK_TOO_LARGE', 413, (uploadId: string) => [`/api/attachments/resumable/${uploadId}/0`, CHUNK + 1]],
    ['a chunk index past the end', 'CHUNK_OUT_OF_RANGE', 400, (uploadId: string) => [`/api/attachments/resumable/${uploadId}/9`, CHUNK]],
  ] as const)('a client still sending %s gets the refusal, not a reset, and the connection goes on', async (_what, code, status, target) => {
    const file = randomBytes(CHUNK + 100);
    const { uploadId } = (await init(alice, file)).body;
    const [path, length] = target(uploadId) as [string, number];
    const body = randomBytes(length);
    // Half the body, then the rest only once the refusal has come: the server answers early.
    const sending = request(`${base}${path}`, {
      method: 'PUT',
      headers: { Authorization: `Bearer ${alice.token}`, 'Content-Type': 'application/octet-stream', 'Content-Length': String(length) },
    });
    const errors: string[] = [];
    sending.on('error', (error) => errors.push(error.message));
    const answered = new Promise<{ status: number; text: string }>((resolve) => {
      sending.on('response', (res) => {
        let text = '';
        res.setEncoding('utf8').on('data', (part: string) => (text += part)).on('end', () => resolve({ status: res.statusCode ?? 0, text }));
      });
    });
    sending.write(body.subarray(0, length / 2));
    const answer = await answered;
    expect([answer.status, JSON.parse(answer.text).error]).toEqual([status, code]);
    await new Promise((resolve) => setTimeout(resolve, 100));
    await new Promise<void>((resolve) => sending.end(body.subarray(length / 2), () => resolve()));
    await new Promise((resolve) => setTimeout(resolve, 200));
    expect(errors).toEqual([]);
    // The same upload takes its chunks afterwards.
    expect((await put(alice, uploadId, 0, chunkOf(file, 0))).status).toBe(200);
  });

  it('drops an abandoned upload with its bytes when it has expired, and a new init starts afresh', async () => {
    const file = randomBytes(CHUNK + 10);
    const id = clientId();
    const first = (await init(alice, file, { id })).body;
    expect((await put(alice, first.uploadId, 0, chunkOf(file, 0))).status).toBe(200);
    await server.stop();
    // A day later, as far as the session knows.
    const db = new BetterSqlite3(join(dataDir, 'tavrin.db'));
    db.prepare('UPDATE resumable_uploads SET expires_at = ? WHERE upload_id = ?').run(Date.now() - 1000, first.uploadId);
    db.close();
    await start(String(server.port));
    expect(readdirSync(join(dataDir, 'attachments', 'uploads'))).not.toContain(first.uploadId);
    expect((await put(alice, first.uploadId, 1, chunkOf(file, 1))).status).toBe(404);
    const again = (await init(alice, file, { id })).body;
    expect(again.uploadId).not.toBe(first.uploadId);
    expect(again.received).toEqual([]);
  });

  it('lets the app page send the chunk hash header cross-origin', async () => {
    const answer = await fetch(`${base}/api/attachments/resumable/${'0'.repeat(32)}/0`, {
      method: 'OPTIONS',
      headers: { Origin: 'tavrin://localhost', 'Access-Control-Request-Method': 'PUT', 'Access-Control-Request-Headers': 'authorization,content-type,x-chunk-sha256' },
    });
    expect(answer.status).toBeLessThan(300);
    expect(answer.headers.get('access-control-allow-origin')).toBe('tavrin://localhost');
    expect(answer.headers.get('access-control-allow-headers')?.toLowerCase()).toContain('x-chunk-sha256');
    expect(answer.headers.get('access-control-allow-methods')).toContain('PUT');
  });

  it('after a SIGKILL in the middle of a chunk, resumes from the last acknowledged chunk and stores the right file', async () => {
    const file = randomBytes(Math.round(3.5 * MiB));
    const id = clientId();
    const { uploadId } = (await init(alice, file, { id })).body;
    expect((await put(alice, uploadId, 0, chunkOf(file, 0), sha(chunkOf(file, 0)))).status).toBe(200);
    // Chunk 1: half of it arrives, then the server dies.
    const half = chunkOf(file, 1).subarray(0, CHUNK / 2);
    const cut = request(`${base}/api/attachments/resumable/${uploadId}/1`, {
      method: 'PUT',
      headers: { Authorization: `Bearer ${alice.token}`, 'Content-Type': 'application/octet-stream', 'Content-Length': String(CHUNK) },
    });
    const failed = new Promise<string>((resolve) => {
      cut.on('error', (error) => resolve(error.message));
      cut.on('response', (res) => resolve(`answered ${res.statusCode}`));
    });
    await new Promise<void>((resolve) => cut.write(half, () => resolve()));
    // Whether or not the half reached the file by then, it must never count.
    await new Promise((resolve) => setTimeout(resolve, 200));
    expect(fileSize(join(dataDir, 'attachments', 'uploads', uploadId, 'data'))).toBeGreaterThanOrEqual(CHUNK);
    await server.stop('SIGKILL');
    expect(await failed).not.toMatch(/^answered/);
    await start(String(server.port));

    const resumed = (await init(alice, file, { id })).body;
    expect(resumed).toEqual({ uploadId, chunkSize: CHUNK, received: [0] });
    const status = await alice.get(`/api/attachments/resumable/${uploadId}/status`);
    expect(status.body).toMatchObject({ receivedChunks: [0], chunkSize: CHUNK });
    // A wrong chunk 1 is refused; the rest goes on.
    const wrong = Buffer.from(chunkOf(file, 1));
    wrong[0] = wrong[0]! ^ 1;
    expect((await put(alice, uploadId, 1, wrong, sha(chunkOf(file, 1)))).json.error).toBe('CHUNK_HASH_MISMATCH');
    for (const i of [1, 2, 3]) expect((await put(alice, uploadId, i, chunkOf(file, i), sha(chunkOf(file, i)))).status).toBe(200);
    const done = await alice.post(`/api/attachments/resumable/${uploadId}/complete`, {});
    expect(done.body).toMatchObject({ id, size: file.length });
    const meta = await raw('GET', `/api/attachments/${id}/meta`, { token: alice.token });
    expect(meta.json.sha256).toBe(sha(file));
    expect(sha((await raw('GET', `/api/attachments/${id}`, { token: alice.token })).bytes)).toBe(sha(file));
  });

  it.each<[string, number, number, string]>([
    ['a whole chunk', 1, 413, 'CHUNK_TOO_LARGE'],
    ['the short last chunk', 2, 400, 'CHUNK_SIZE_MISMATCH'],
  ])('never lets %s sent too long spill past its end', async (_name, index, status, error) => {
    const file = randomBytes(2 * CHUNK + 5000);
    const id = clientId();
    const { uploadId } = (await init(alice, file, { id })).body;
    const neighbour = index === 1 ? 2 : 1;
    expect((await put(alice, uploadId, neighbour, chunkOf(file, neighbour))).status).toBe(200);
    // Streamed without a length, so only its arrival shows the size.
    const long = Buffer.concat([chunkOf(file, index), Buffer.alloc(1000, 0xee)]);
    const body = new ReadableStream<Uint8Array>({
      start(controller) {
        for (let at = 0; at < long.length; at += 64 * 1024) controller.enqueue(long.subarray(at, at + 64 * 1024));
        controller.close();
      },
    });
    // Refused as it arrives (or the connection is closed on it).
    const refused = await put(alice, uploadId, index, body as unknown as Buffer).catch(() => null);
    if (refused !== null) expect([refused.status, refused.json?.error]).toEqual([status, error]);
    expect((await alice.get(`/api/attachments/resumable/${uploadId}/status`)).body.receivedChunks).toEqual([neighbour]);
    expect(fileSize(join(dataDir, 'attachments', 'uploads', uploadId, 'data'))).toBeLessThanOrEqual(file.length);
    for (const i of [0, 1, 2]) if (i !== neighbour) expect((await put(alice, uploadId, i, chunkOf(file, i))).status).toBe(200);
    const done = await alice.post(`/api/attachments/resumable/${uploadId}/complete`, {});
    expect(done.status).toBe(200);
    expect(sha((await raw('GET', `/api/attachments/${id}`, { token: alice.token })).bytes)).toBe(sha(file));
  });

  it('takes two sends of one chunk at once (a retry over a slow first try) and keeps the file whole', async () => {
    const file = randomBytes(2 * CHUNK);
    const id = clientId();
    const { uploadId } = (await init(alice, file, { id })).body;
    const sends = await Promise.all([0, 0, 1, 1, 0].map((i) => put(alice, uploadId, i, chunkOf(file, i), sha(chunkOf(file, i)))));
    expect(sends.map((answer) => answer.status)).toEqual([200, 200, 200, 200, 200]);
    expect((await alice.post(`/api/attachments/resumable/${uploadId}/complete`, {})).status).toBe(200);
    expect(sha((await raw('GET', `/api/attachments/${id}`, { token: alice.token })).bytes)).toBe(sha(file));
  });

  it('completes at once when the same file is already stored under the id, and only then', async () => {
    const file = randomBytes(CHUNK + 10);
    const id = clientId();
    expect((await upload(alice, form(file, { id }))).status).toBe(201);
    const same = (await init(alice, file, { id })).body;
    const done = await alice.post(`/api/attachments/resumable/${same.uploadId}/complete`, {});
    expect([done.status, done.body]).toEqual([200, expect.objectContaining({ id, size: file.length })]);
    expect((await alice.get(`/api/attachments/resumable/${same.uploadId}/status`)).status).toBe(404);
    // Another file under that id still has to arrive whole.
    const changed = randomBytes(CHUNK + 10);
    const other = (await init(alice, changed, { id })).body;
    const refused = await alice.post(`/api/attachments/resumable/${other.uploadId}/complete`, {});
    expect([refused.status, refused.body.error, refused.body.missing]).toEqual([400, 'UPLOAD_INCOMPLETE', [0, 1]]);
    expect(sha((await raw('GET', `/api/attachments/${id}`, { token: alice.token })).bytes)).toBe(sha(file));
  });

  it('stays up and keeps nothing of chunks whose senders go away in the middle, and then takes the upload whole', async () => {
    const big = await startServer({ ...env(), TAVRIN_DATA_DIR: join(tmp, 'cut'), TAVRIN_UPLOAD_CHUNK_SIZE: String(4 * MiB) });
    try {
      const user = await signedIn(big.baseUrl, 'gina');
      const file = randomBytes(6 * MiB);
      const id = clientId();
      const started = await call(big.baseUrl, 'POST', '/api/attachments/resumable/init', {
        token: user.token, body: { id, total_size: file.length, content_hash: sha(file), filename: 'v.webm' },
      });
      const { uploadId } = started.body;
      for (let attempt = 0; attempt < 12; attempt++) {
        const cut = request(`${big.baseUrl}/api/attachments/resumable/${uploadId}/0`, {
          method: 'PUT',
          headers: { Authorization: `Bearer ${user.token}`, 'Content-Length': String(4 * MiB) },
        });
        cut.on('error', () => undefined);
        // Cut at different points: inside the first batch, just past one, in the middle of the third.
        const sent = [300 * 1024, 1 * MiB + 10, 2 * MiB + 512 * 1024][attempt % 3]!;
        for (let at = 0; at < sent; at += 256 * 1024) {
          await new Promise<void>((resolve) => cut.write(file.subarray(at, Math.min(sent, at + 256 * 1024)), () => resolve()));
        }
        if (attempt % 2 === 1) await new Promise((resolve) => setTimeout(resolve, 5));
        cut.destroy();
      }
      await new Promise((resolve) => setTimeout(resolve, 300));
      expect(big.child.exitCode).toBeNull();
      const status = await call(big.baseUrl, 'GET', `/api/attachments/resumable/${uploadId}/status`, { token: user.token });
      expect(status.body.receivedChunks).toEqual([]);
      for (const [index, bytes] of [[0, file.subarray(0, 4 * MiB)], [1, file.subarray(4 * MiB)]] as const) {
        const answer = await fetch(`${big.baseUrl}/api/attachments/resumable/${uploadId}/${index}`, { method: 'PUT', headers: { Authorization: `Bearer ${user.token}` }, body: bytes });
        expect(answer.status).toBe(200);
      }
      expect((await call(big.baseUrl, 'POST', `/api/attachments/resumable/${uploadId}/complete`, { token: user.token, body: {} })).status).toBe(200);
      const got = await fetch(`${big.baseUrl}/api/attachments/${id}`, { headers: { Authorization: `Bearer ${user.token}` } });
      expect(sha(Buffer.from(await got.arrayBuffer()))).toBe(sha(file));
      expect(big.stderr()).not.toMatch(/Unhandled|ERR_/);
    } finally {
      await big.stop();
    }
  });

  it.each([
    ['the slow first send ends well (the retry meets a recorded chunk)', true],
    ['the slow first send is given up too (the retry meets a new chunk)', false],
  ])('does not let a retry given up while waiting behind a send of the same chunk hold up the sends after it: %s', async (_name, firstEnds) => {
    const file = randomBytes(CHUNK);
    const id = clientId();
    const { uploadId } = (await init(alice, file, { id })).body;
    const open = () => {
      const sending = request(`${base}/api/attachments/resumable/${uploadId}/0`, {
        method: 'PUT',
        headers: { Authorization: `Bearer ${alice.token}`, 'Content-Length': String(CHUNK) },
      });
      const answered = new Promise<number | string>((resolve) => {
        sending.on('response', (res) => {
          res.resume();
          resolve(res.statusCode!);
        });
        sending.on('error', (error) => resolve(error.message));
      });
      return { sending, answered };
    };
    const pause = () => new Promise((resolve) => setTimeout(resolve, 100));
    // The first send is slow: half of it now.
    const first = open();
    await new Promise<void>((resolve) => first.sending.write(file.subarray(0, CHUNK / 2), () => resolve()));
    await pause();
    // A retry waits for its turn; its sender gives up half-way.
    const second = open();
    await new Promise<void>((resolve) => second.sending.write(file.subarray(0, CHUNK / 2), () => resolve()));
    await pause();
    second.sending.destroy();
    await pause();
    if (firstEnds) {
      first.sending.end(file.subarray(CHUNK / 2));
      expect(await first.answered).toBe(200);
    } else {
      first.sending.destroy();
    }
    const third = await Promise.race([
      put(alice, uploadId, 0, file, sha(file)).then((answer) => answer.status),
      new Promise((resolve) => setTimeout(() => resolve('still waiting'), 3000)),
    ]);
    expect(third).toBe(200);
    expect((await alice.post(`/api/attachments/resumable/${uploadId}/complete`, {})).status).toBe(200);
  });

  it('takes an empty file as one empty chunk', async () => {
    const empty = Buffer.alloc(0);
    const id = clientId();
    const { uploadId } = (await init(alice, empty, { id })).body;
    expect((await put(alice, uploadId, 0, empty)).status).toBe(200);
    const done = await alice.post(`/api/attachments/resumable/${uploadId}/complete`, {});
    expect(done.body).toMatchObject({ id, size: 0 });
  });
});

const r = (answer: { status: number; body: any }): { status: number; error: string | undefined } => ({ status: answer.status, error: answer.body?.error });
const rr = (answer: Raw): { status: number; error: string | undefined } => ({ status: answer.status, error: answer.json?.error });

describe('quota', () => {
  let small: RunningServer;
  let smallDir: string;
  afterAll(async () => {
    await small?.stop();
  });

  it('refuses uploads beyond a user\'s quota in the precheck, multipart and resumable init', async () => {
    smallDir = join(tmp, 'small');
    small = await startServer({ TAVRIN_PORT: '0', TAVRIN_DATA_DIR: smallDir, TAVRIN_WEB_DIST: '', TAVRIN_ATTACHMENT_QUOTA: '10000' });
    const carol = await signedIn(small.baseUrl, 'carol');
    const dave = await signedIn(small.baseUrl, 'dave');
    const send = (user: UserApi, size: number, id?: string) =>
      fetch(`${small.baseUrl}/api/attachments`, { method: 'POST', headers: { Authorization: `Bearer ${user.token}` }, body: form(Buffer.alloc(size), id ? { id } : {}) });
    const id = clientId();
    expect((await send(carol, 6000, id)).status).toBe(201);
    const call2 = (user: UserApi, path: string, body: unknown) => call(small.baseUrl, 'POST', path, { token: user.token, body });
    expect((await call2(carol, '/api/attachments/precheck', { size: 5000 })).body).toMatchObject({ ok: false, error: 'QUOTA_EXCEEDED', limit: 10000 });
    expect((await call2(carol, '/api/attachments/precheck', { size: 4000 })).body).toMatchObject({ ok: true });
    const over = await send(carol, 5000);
    expect([over.status, ((await over.json()) as { error: string }).error]).toEqual([413, 'QUOTA_EXCEEDED']);
    // Replacing the same id counts the new size only.
    expect((await send(carol, 9000, id)).status).toBe(201);
    const init = await call2(carol, '/api/attachments/resumable/init', { id: clientId(), total_size: 2000, content_hash: 'a'.repeat(64), filename: 'x' });
    expect([init.status, init.body.error]).toEqual([413, 'QUOTA_EXCEEDED']);
    // Another user's quota is their own.
    expect((await send(dave, 9000)).status).toBe(201);
    // The answer says where the limit is.
    expect((await call(small.baseUrl, 'GET', '/api/info')).body.max_upload_size).toBe(1024 * 1024 * 1024);
  });

  it('lets uploads finishing at the same time keep no more than the quota together, on every road', async () => {
    const race = await startServer({ TAVRIN_PORT: '0', TAVRIN_DATA_DIR: join(tmp, 'race'), TAVRIN_WEB_DIST: '', TAVRIN_ATTACHMENT_QUOTA: String(100_000), TAVRIN_UPLOAD_CHUNK_SIZE: String(64 * 1024) });
    try {
      const frank = await signedIn(race.baseUrl, 'frank');
      const multipart = () =>
        fetch(`${race.baseUrl}/api/attachments`, { method: 'POST', headers: { Authorization: `Bearer ${frank.token}` }, body: form(randomBytes(30_000), { id: clientId() }) });
      const resumable = async () => {
        const file = randomBytes(30_000);
        const started = await call(race.baseUrl, 'POST', '/api/attachments/resumable/init', {
          token: frank.token, body: { id: clientId(), total_size: file.length, content_hash: sha(file), filename: 'r.bin' },
        });
        if (started.status !== 200) return started.status;
        await fetch(`${race.baseUrl}/api/attachments/resumable/${started.body.uploadId}/0`, { method: 'PUT', headers: { Authorization: `Bearer ${frank.token}` }, body: file });
        return (await call(race.baseUrl, 'POST', `/api/attachments/resumable/${started.body.uploadId}/complete`, { token: frank.token, body: {} })).status;
      };
      const answers = await Promise.all([...Array.from({ length: 24 }, () => multipart().then((a) => a.status)), ...Array.from({ length: 8 }, resumable)]);
      const kept = answers.filter((status) => status === 200 || status === 201).length;
      expect(answers.every((status) => [200, 201, 413].includes(status))).toBe(true);
      expect(kept).toBe(3);
      const db = new BetterSqlite3(join(tmp, 'race', 'tavrin.db'), { readonly: true });
      const used = db.prepare('SELECT SUM(size) FROM attachments').pluck().get() as number;
      db.close();
      expect(used).toBe(90_000);
      expect(readdirSync(join(tmp, 'race', 'attachments', 'files')).length).toBe(3);
    } finally {
      await race.stop();
    }
  });
});

describe('byte ranges and HEAD', () => {
  // A WebM file: played inline, so a player asks for ranges while seeking.
  const media = Buffer.concat([Buffer.from([0x1a, 0x45, 0xdf, 0xa3]), randomBytes(996)]);
  let id: string;
  beforeAll(async () => {
    id = clientId();
    expect((await upload(alice, form(media, { id }, 'take.webm', 'video/webm'))).status).toBe(201);
  });

  it.each<[string, Record<string, string>, number, [number, number] | null]>([
    ['no range', {}, 200, null],
    ['the first 100 bytes', { Range: 'bytes=0-99' }, 206, [0, 99]],
    ['from 900 to the end', { Range: 'bytes=900-' }, 206, [900, 999]],
    ['the last 100 bytes', { Range: 'bytes=-100' }, 206, [900, 999]],
    ['a last part longer than the file', { Range: 'bytes=-5000' }, 206, [0, 999]],
    ['an end past the file', { Range: 'bytes=990-2000' }, 206, [990, 999]],
    ['one byte', { Range: 'bytes=500-500' }, 206, [500, 500]],
    ['several ranges (answered whole)', { Range: 'bytes=0-1,5-6' }, 200, null],
    ['another unit (answered whole)', { Range: 'items=0-1' }, 200, null],
    ['an end before the start (answered whole)', { Range: 'bytes=50-10' }, 200, null],
    ['a range for another version of the file', { Range: 'bytes=0-99', 'If-Range': '"0000"' }, 200, null],
    ['a range for this version of the file', { Range: 'bytes=0-99', 'If-Range': `"${sha(media)}"` }, 206, [0, 99]],
  ])('GET with %s', async (_name, headers, status, span) => {
    const got = await raw('GET', `/api/attachments/${id}`, { token: alice.token, headers });
    const [start, end] = span ?? [0, media.length - 1];
    expect(got.status).toBe(status);
    expect(got.bytes.equals(media.subarray(start, end + 1))).toBe(true);
    expect(got.headers.get('content-length')).toBe(String(end - start + 1));
    expect(got.headers.get('content-range')).toBe(span === null ? null : `bytes ${start}-${end}/${media.length}`);
    expect(got.headers.get('accept-ranges')).toBe('bytes');
    expect(got.headers.get('x-content-type-options')).toBe('nosniff');
    expect(got.headers.get('content-disposition')).toMatch(/^inline; filename="take.webm"/);
  });

  it('answers 416 with the size for a range past the end, and ranges of an empty file likewise', async () => {
    for (const range of ['bytes=1000-', 'bytes=5000-6000', 'bytes=-0']) {
      const got = await raw('GET', `/api/attachments/${id}`, { token: alice.token, headers: { Range: range } });
      expect([range, got.status, got.headers.get('content-range'), got.bytes.length]).toEqual([range, 416, `bytes */${media.length}`, 0]);
      expect(got.headers.get('x-content-type-options')).toBe('nosniff');
      expect(got.headers.get('content-disposition')).not.toBeNull();
    }
    const empty = clientId();
    expect((await upload(alice, form(Buffer.alloc(0), { id: empty }))).status).toBe(201);
    expect((await raw('GET', `/api/attachments/${empty}`, { token: alice.token, headers: { Range: 'bytes=0-' } })).status).toBe(416);
    const whole = await raw('GET', `/api/attachments/${empty}`, { token: alice.token });
    expect([whole.status, whole.bytes.length]).toEqual([200, 0]);
  });

  it('answers HEAD with the headers of GET and no body, owner only', async () => {
    const head = await raw('HEAD', `/api/attachments/${id}`, { token: alice.token });
    expect(head.status).toBe(200);
    expect(head.bytes.length).toBe(0);
    expect(head.headers.get('content-length')).toBe(String(media.length));
    expect(head.headers.get('content-type')).toBe('video/webm');
    expect(head.headers.get('accept-ranges')).toBe('bytes');
    expect(head.headers.get('x-content-type-options')).toBe('nosniff');
    const part = await raw('HEAD', `/api/attachments/${id}`, { token: alice.token, headers: { Range: 'bytes=10-19' } });
    expect([part.status, part.headers.get('content-length'), part.headers.get('content-range')]).toEqual([206, '10', `bytes 10-19/${media.length}`]);
    expect((await raw('HEAD', `/api/attachments/${id}`, { token: bob.token })).status).toBe(404);
    expect((await raw('HEAD', `/api/attachments/${id}`)).status).toBe(401);
    expect((await raw('GET', `/api/attachments/${id}`, { token: bob.token, headers: { Range: 'bytes=0-9' } })).status).toBe(404);
  });

  it('lets the app page read the range headers cross-origin', async () => {
    const got = await raw('GET', `/api/attachments/${id}`, { token: alice.token, headers: { Origin: 'tavrin://localhost', Range: 'bytes=0-9' } });
    expect(got.headers.get('access-control-allow-origin')).toBe('tavrin://localhost');
    expect(got.headers.get('access-control-expose-headers')?.split(/,\s*/)).toEqual(expect.arrayContaining(['Content-Range', 'Accept-Ranges', 'Content-Length']));
  });
});

describe('signed links', () => {
  const media = Buffer.concat([Buffer.from('OggS'), randomBytes(3000)]);
  let id: string;
  beforeAll(async () => {
    id = clientId();
    expect((await upload(alice, form(media, { id }, 'clip.ogg', 'audio/ogg'))).status).toBe(201);
  });

  it('opens the owner\'s attachment without a header for a while, ranges included; nobody else gets one', async () => {
    const link = await alice.post(`/api/attachments/${id}/link`, {});
    expect(link.status).toBe(200);
    expect(link.body.url).toMatch(new RegExp(`^/api/attachments/${id}\\?expires=\\d+&sig=[A-Za-z0-9_-]+$`));
    expect(link.body.expires_at).toBeGreaterThan(Date.now());
    expect(link.body.expires_at).toBeLessThanOrEqual(Date.now() + 15 * 60 * 1000);
    const whole = await raw('GET', link.body.url);
    expect([whole.status, whole.bytes.equals(media), whole.headers.get('x-content-type-options')]).toEqual([200, true, 'nosniff']);
    // A player on the app's page may load it.
    expect(whole.headers.get('cross-origin-resource-policy')).toBe('cross-origin');
    const part = await raw('GET', link.body.url, { headers: { Range: 'bytes=100-199' } });
    expect([part.status, part.bytes.equals(media.subarray(100, 200))]).toEqual([206, true]);

    const url = new URL(link.body.url, base);
    const sig = url.searchParams.get('sig')!;
    const other = clientId();
    expect((await upload(alice, form(PNG, { id: other }))).status).toBe(201);
    const expires = url.searchParams.get('expires')!;
    const forged: [string, string][] = [
      ['another attachment', `/api/attachments/${other}?expires=${expires}&sig=${sig}`],
      ['a later expiry', `/api/attachments/${id}?expires=${Number(expires) + 60_000}&sig=${sig}`],
      ['a changed signature', `/api/attachments/${id}?expires=${expires}&sig=${sig.startsWith('A') ? 'B' : 'A'}${sig.slice(1)}`],
      ['no signature', `/api/attachments/${id}?expires=${expires}&sig=`],
      ['a missing attachment', `/api/attachments/${clientId()}?expires=${expires}&sig=${sig}`],
    ];
    for (const [name, path] of forged) {
      const refused = await raw('GET', path);
      expect([name, refused.status, refused.json?.error]).toEqual([name, 403, 'LINK_INVALID']);
    }
    // An id alone opens nothing.
    expect((await raw('GET', `/api/attachments/${id}`)).status).toBe(401);
    expect((await bob.post(`/api/attachments/${id}/link`, {})).status).toBe(404);
    expect((await call(base, 'POST', `/api/attachments/${id}/link`, { body: {} })).status).toBe(401);
  });
});

/** A rich note naming attachments in its document, and those of `shown` (default: all) in its Markdown too. */
function noteNaming(ids: string[], shown: string[] | false = ids): string {
  const doc = {
    type: 'doc',
    content: ids.map((id, i) =>
      i % 2 === 0
        ? { type: 'image', attrs: { src: `attachment:${id}`, alt: 'p' } }
        : { type: 'attachment', attrs: { src: `attachment:${id}`, name: 'f.bin', size: 1, mime: 'application/octet-stream' } },
    ),
  };
  const markdown = shown === false || shown.length === 0 ? 'files' : shown.map((id) => `![p](attachment:${id})`).join('\n');
  return `<!-- tavrin:json:${Buffer.from(JSON.stringify(doc)).toString('base64')} -->\n\n${markdown}`;
}

describe('deleting a note for good', () => {
  it('deletes the files only that note used, keeps those another note (trashed, or in a version) still names', async () => {
    const user = await signedIn(base, `erin${randomBytes(3).toString('hex')}`);
    const note = async (content: string): Promise<string> => {
      const answer = await user.post('/api/notes', { notebook_id: user.notebookId, title: 'n', content, type: 'note' });
      expect(answer.status).toBe(201);
      return answer.body.id;
    };
    const ids = Object.fromEntries(['picture', 'inDocumentOnly', 'uploadedWith', 'shared', 'sharedWithTrashed', 'inVersion', 'movedToOther', 'unrelated'].map((k) => [k, clientId()]));
    const doomed = await note('');
    const fields: Record<string, string | null> = { uploadedWith: doomed, movedToOther: doomed };
    for (const [key, id] of Object.entries(ids)) {
      const noteId = fields[key];
      expect((await upload(user, form(randomBytes(300), noteId ? { id, note_id: noteId } : { id }))).status).toBe(201);
    }
    const named = [ids.picture!, ids.shared!, ids.sharedWithTrashed!, ids.inVersion!];
    // One file is named only inside the document, one only by a longer id that merely starts like it.
    const saved = await user.patch(`/api/notes/${doomed}`, {
      content: noteNaming([...named, ids.inDocumentOnly!], named) + `\n[x](attachment:${ids.unrelated}x)`,
      base_rev: 1,
    });
    expect(saved.status).toBe(200);
    const firstNaming = await note(noteNaming([ids.shared!, ids.movedToOther!], false));
    const trashed = await note(noteNaming([ids.sharedWithTrashed!]));
    expect((await user.del(`/api/notes/${trashed}`)).status).toBeLessThan(300);
    // A refused save (stale base) is kept as a version of that note.
    const versioned = await note('v1');
    expect((await user.patch(`/api/notes/${versioned}`, { content: 'v2', base_rev: 1 })).status).toBe(200);
    expect((await user.patch(`/api/notes/${versioned}`, { content: noteNaming([ids.inVersion!]), base_rev: 1, device_id: 'd-other001' })).status).toBe(409);
    const other = await note(noteNaming([ids.movedToOther!]));

    const filesBefore = storedFiles().length;
    expect((await user.del(`/api/notes/${doomed}`)).status).toBeLessThan(300);
    expect((await user.del(`/api/notes/${doomed}/permanent`)).status).toBe(204);

    const state = async (id: string) => {
      const meta = await raw('GET', `/api/attachments/${id}/meta`, { token: user.token });
      return meta.status === 200 ? `kept${meta.json.note_id ? ` for ${meta.json.note_id === doomed ? 'the deleted note' : meta.json.note_id}` : ''}` : meta.status;
    };
    const result: Record<string, unknown> = {};
    for (const [key, id] of Object.entries(ids)) result[key] = await state(id);
    expect(result).toEqual({
      picture: 404,
      inDocumentOnly: 404,
      uploadedWith: 404,
      shared: 'kept',
      sharedWithTrashed: 'kept',
      inVersion: 'kept',
      // Still shown by another note, which it now belongs to (the first one naming it).
      movedToOther: expect.stringMatching(new RegExp(`^kept for (${firstNaming}|${other})$`)),
      unrelated: 'kept',
    });
    expect(storedFiles().length).toBe(filesBefore - 3);
    expect((await raw('GET', `/api/attachments/${ids.shared}`, { token: user.token })).status).toBe(200);
    expect((await raw('GET', `/api/attachments/${ids.movedToOther}`, { token: user.token })).status).toBe(200);
  });

  it('keeps a file that another note shows only in its co-editing state so far', async () => {
    const doomed = (await alice.post('/api/notes', { notebook_id: alice.notebookId, title: 'a', content: '', type: 'note' })).body.id;
    const live = (await alice.post('/api/notes', { notebook_id: alice.notebookId, title: 'b', content: '', type: 'note' })).body.id;
    const id = clientId();
    expect((await upload(alice, form(PNG, { id, note_id: doomed }, 'p.png', 'image/png'))).status).toBe(201);
    // Copied into the other note while it is being co-edited: the picture is in its update log only.
    const editor = await joinNote(base, alice.token, live);
    const image = new Y.XmlElement('image');
    image.setAttribute('src', `attachment:${id}`);
    editor.doc.getXmlFragment('default').insert(0, [image]);
    const db = new BetterSqlite3(join(dataDir, 'tavrin.db'), { readonly: true });
    try {
      await expect.poll(() => db.prepare('SELECT COUNT(*) FROM note_sync_updates WHERE note_id = ?').pluck().get(live)).toBeGreaterThan(0);
    } finally {
      db.close();
    }
    await editor.close();
    expect((await alice.del(`/api/notes/${doomed}`)).status).toBeLessThan(300);
    expect((await alice.del(`/api/notes/${doomed}/permanent`)).status).toBe(204);
    const meta = await raw('GET', `/api/attachments/${id}/meta`, { token: alice.token });
    expect([meta.status, meta.json?.note_id]).toEqual([200, live]);
  });

  it('leaves another user\'s files alone even when the deleted note names them', async () => {
    const theirs = clientId();
    expect((await upload(bob, form(randomBytes(100), { id: theirs }))).status).toBe(201);
    const answer = await alice.post('/api/notes', { notebook_id: alice.notebookId, title: 'n', content: noteNaming([theirs]), type: 'note' });
    expect((await alice.del(`/api/notes/${answer.body.id}`)).status).toBeLessThan(300);
    expect((await alice.del(`/api/notes/${answer.body.id}/permanent`)).status).toBe(204);
    expect((await raw('GET', `/api/attachments/${theirs}/meta`, { token: bob.token })).status).toBe(200);
  });
});

describe('files no row names', () => {
  it('are removed at the next start (a crash between a row and its file), while named files stay', async () => {
    const id = clientId();
    const bytes = randomBytes(700);
    expect((await upload(alice, form(bytes, { id }))).status).toBe(201);
    const gone = clientId();
    expect((await upload(alice, form(randomBytes(700), { id: gone }))).status).toBe(201);
    await server.stop();
    const db = new BetterSqlite3(join(dataDir, 'tavrin.db'));
    const storedName = (db.prepare('SELECT storage_path FROM attachments WHERE id = ?').pluck().get(gone) as string).replace('files/', '');
    // The row went but the run stopped before the file did; and a file moved in whose row never came.
    db.prepare('DELETE FROM attachments WHERE id = ?').run(gone);
    db.close();
    const stray = randomBytes(16).toString('hex');
    writeFileSync(join(dataDir, 'attachments', 'files', stray), 'x');
    await start(String(server.port));
    const files = storedFiles();
    expect(files).not.toContain(storedName);
    expect(files).not.toContain(stray);
    expect(sha((await raw('GET', `/api/attachments/${id}`, { token: alice.token })).bytes)).toBe(sha(bytes));
  });
});
