import { createHash } from 'node:crypto';
import { AxiosError, type AxiosAdapter } from 'axios';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { attachmentApi } from '../api/clients/attachments';
import { api } from '../api/http';
import { fakeAdapter, type Handler, type Reply, type SeenRequest } from '../api/test-adapter';
import { ResumableUploadError, UploadRejectedError, classifyUploadError, summarizeUploadError } from './errors';
import { hashFileSha256 } from './hash';
import { adaptiveSaveTimeoutMs, formatSizeText, planChunks, uploadTimeoutMs } from './limits';
import { withUploadPrecheck } from './precheck';
import { uploadErrorText } from './texts';

const MiB = 1024 * 1024;
const sha = (bytes: Uint8Array | Buffer): string => createHash('sha256').update(bytes).digest('hex');

function httpError(status: number, body?: unknown): AxiosError {
  const config = { headers: {} } as never;
  return new AxiosError(`Request failed with status code ${status}`, 'ERR_BAD_RESPONSE', config, undefined, {
    status,
    statusText: String(status),
    data: body,
    headers: {},
    config,
  });
}
const networkError = (): AxiosError => new AxiosError('Network Error', AxiosError.ERR_NETWORK, { headers: {} } as never);

describe('time-outs and sizes', () => {
  it.each([
    ['10 MB upload', uploadTimeoutMs(10_000_000), 160_000],
    ['2 GB upload (capped at half an hour)', uploadTimeoutMs(2_000_000_000), 1_800_000],
    ['empty upload', uploadTimeoutMs(0), 60_000],
    ['NaN counts as 0', uploadTimeoutMs(Number.NaN), 60_000],
    ['negative counts as 0', uploadTimeoutMs(-5_000_000), 60_000],
    ['Infinity counts as 0', uploadTimeoutMs(Number.POSITIVE_INFINITY), 60_000],
    ['save of 1,000,000 characters', adaptiveSaveTimeoutMs(1_000_000), 70_000],
    ['save of 100,000,000 characters (capped at five minutes)', adaptiveSaveTimeoutMs(100_000_000), 300_000],
    ['save of NaN characters', adaptiveSaveTimeoutMs(Number.NaN), 60_000],
  ])('%s', (_name, actual, expected) => {
    expect(actual).toBe(expected);
  });

  it.each([
    ['100 MiB, server names 0', 100 * MiB, 0, 5 * MiB, 20],
    ['100 MiB, server names none', 100 * MiB, undefined, 5 * MiB, 20],
    ['a byte over a chunk', 5 * MiB + 1, null, 5 * MiB, 2],
    ['empty file is one chunk', 0, 1024, 1024, 1],
    ['server chunk size of 1 MiB', 3.5 * MiB, MiB, MiB, 4],
    ['negative chunk size falls back', 10 * MiB, -4, 5 * MiB, 2],
    ['chunk size as text falls back', 10 * MiB, '1048576', 5 * MiB, 2],
  ])('chunk plan: %s', (_name, size, server, chunkSize, count) => {
    expect(planChunks(size, server)).toEqual({ chunkSize, count });
  });

  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [MiB - 1, '1024.0 KB'],
    [MiB, '1.00 MB'],
    [12.5 * MiB, '12.50 MB'],
  ])('formatSizeText(%s) = %s', (bytes, text) => {
    expect(formatSizeText(bytes)).toBe(text);
  });
});

describe('error texts and classes', () => {
  it.each<[string, unknown, string]>([
    ['500 with a message', httpError(500, { message: 'disk full' }), 'HTTP 500 — disk full'],
    ['413 with only an error code', httpError(413, { error: 'FILE_TOO_LARGE' }), 'HTTP 413 — FILE_TOO_LARGE'],
    ['502 with an HTML page', httpError(502, '<html>bad gateway</html>'), 'HTTP 502'],
    ['message trimmed', httpError(400, { message: '  bad chunk \n' }), 'HTTP 400 — bad chunk'],
    ['no answer', networkError(), 'Network Error'],
    ['a plain error', new Error('  boom  '), 'boom'],
    ['nothing to say', {}, '未知错误'],
    ['rejected with a message', new UploadRejectedError('FILE_TOO_LARGE', 'File exceeds the upload limit', 10), 'FILE_TOO_LARGE: File exceeds the upload limit'],
    ['rejected without a message', new UploadRejectedError('UPLOAD_REJECTED', ''), 'UPLOAD_REJECTED'],
  ])('summarizeUploadError: %s', (_name, error, text) => {
    expect(summarizeUploadError(error)).toBe(text);
  });

  it('summarizeUploadError cuts to 300 characters', () => {
    expect(summarizeUploadError(httpError(500, { message: 'x'.repeat(1000) }))).toHaveLength(300);
  });

  it.each<[string, ResumableUploadError, string]>([
    ['third chunk of 20, HTTP 500', new ResumableUploadError('chunk', httpError(500), 2, 20), '上传失败(分片 3/20:HTTP 500)'],
    ['chunk without a count', new ResumableUploadError('chunk', networkError(), 0), '上传失败(分片 1/?:Network Error)'],
    ['init', new ResumableUploadError('init', httpError(401)), '上传失败(建立上传会话:HTTP 401)'],
    ['complete', new ResumableUploadError('complete', httpError(400, { message: 'mismatch' })), '上传失败(合并分片:HTTP 400)'],
    ['cause without message', new ResumableUploadError('init', {}), '上传失败(建立上传会话:网络中断)'],
  ])('describe: %s', (_name, error, text) => {
    expect(error.describe()).toBe(text);
    expect(error.message).toBe(`resumable upload failed at ${error.phase}`);
  });

  it.each<[string, unknown, number | undefined, unknown]>([
    ['chunked, server message', new ResumableUploadError('chunk', httpError(400, { message: 'Chunk 2 does not match its hash' }), 2, 5), 1, { kind: 'server', message: 'Chunk 2 does not match its hash' }],
    ['chunked, 413', new ResumableUploadError('init', httpError(413)), 1, { kind: 'too-large' }],
    ['chunked, dropped', new ResumableUploadError('chunk', networkError(), 0, 3), 1, { kind: 'server', message: '上传失败(分片 1/3:Network Error)' }],
    ['precheck too large', new UploadRejectedError('FILE_TOO_LARGE', 'too big', 1000), 5000, { kind: 'too-large', limit: 1000 }],
    ['precheck quota', new UploadRejectedError('QUOTA_EXCEEDED', 'over the quota', 1000), 5000, { kind: 'server', message: 'over the quota' }],
    ['precheck without words', new UploadRejectedError('UPLOAD_REJECTED', ''), 5000, { kind: 'generic' }],
    ['413 answer', httpError(413, { error: 'FILE_TOO_LARGE', limit: 2048 }), 5000, { kind: 'too-large', limit: 2048 }],
    ['500 with a message', httpError(500, { message: 'disk full' }), 5000, { kind: 'server', message: 'disk full' }],
    ['no answer for a 100 MiB file', networkError(), 100 * MiB, { kind: 'intermediary-limit' }],
    ['no answer for a small file', networkError(), MiB, { kind: 'generic' }],
    ['500 without words', httpError(500), 100 * MiB, { kind: 'generic' }],
  ])('classifyUploadError: %s', (_name, error, size, expected) => {
    expect(classifyUploadError(error, { size })).toEqual(expected);
  });

  it('turns classes into the card text', () => {
    const t = (key: string, values?: Record<string, unknown>): string => `${key}${values ? JSON.stringify(values) : ''}`;
    expect(uploadErrorText({ kind: 'too-large', limit: 10 * MiB }, { size: 12.5 * MiB }, t)).toBe('editor.uploadTooLarge{"size":"12.50 MB","limit":"10.00 MB"}');
    expect(uploadErrorText({ kind: 'too-large' }, { size: 2048 }, t)).toBe('editor.uploadTooLarge{"size":"2.0 KB","limit":"—"}');
    expect(uploadErrorText({ kind: 'intermediary-limit' }, {}, t)).toBe('editor.uploadBlockedByTunnel');
    expect(uploadErrorText({ kind: 'server', message: 'disk full' }, {}, t)).toBe('disk full');
    expect(uploadErrorText({ kind: 'generic' }, {}, t)).toBe('editor.uploadFailed');
  });
});

describe('hashFileSha256', () => {
  it.each([
    ['empty file', 0, 4 * MiB],
    ['smaller than a slice', 1000, 4096],
    ['exactly two slices', 8192, 4096],
    ['two slices and a bit', 8193, 4096],
  ])('%s', async (_name, size, slice) => {
    const bytes = new Uint8Array(size).map((_, i) => (i * 31) & 255);
    const progress: number[] = [];
    const hash = await hashFileSha256(new Blob([bytes]), slice, (fraction) => progress.push(fraction));
    expect(hash).toBe(sha(bytes));
    expect(progress.at(-1)).toBe(1);
    expect(progress).toHaveLength(Math.max(1, Math.ceil(size / slice)));
    expect([...progress].sort((a, b) => a - b)).toEqual(progress);
  });
});

describe('precheck', () => {
  const answer = (ok: boolean) => vi.fn(async () => (ok ? { ok: true } : { ok: false, error: 'FILE_TOO_LARGE', message: 'too big', limit: 1024 }));

  it.each([
    ['1 MiB sends no precheck', MiB, 0],
    ['2 MiB sends one', 2 * MiB, 1],
    ['3 MiB sends one', 3 * MiB, 1],
  ])('%s', async (_name, size, calls) => {
    const precheck = answer(true);
    const upload = vi.fn(async () => 'done');
    await expect(withUploadPrecheck(size, upload, precheck)).resolves.toBe('done');
    expect(precheck).toHaveBeenCalledTimes(calls);
    expect(upload).toHaveBeenCalledTimes(1);
  });

  it('a refusal stops the upload before any bytes go', async () => {
    const upload = vi.fn(async () => 'done');
    const error = await withUploadPrecheck(3 * MiB, upload, answer(false)).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(UploadRejectedError);
    expect(error).toMatchObject({ code: 'FILE_TOO_LARGE', message: 'too big', limit: 1024 });
    expect(upload).not.toHaveBeenCalled();
  });

  it('a refusal without a code is UPLOAD_REJECTED', async () => {
    const error = await withUploadPrecheck(3 * MiB, async () => 'done', async () => ({ ok: false })).catch((e: unknown) => e);
    expect(error).toMatchObject({ code: 'UPLOAD_REJECTED', limit: null });
  });

  it('a failing precheck request is ignored', async () => {
    await expect(withUploadPrecheck(3 * MiB, async () => 'done', async () => Promise.reject(networkError()))).resolves.toBe('done');
  });

  it('a dropped connection asks again, whatever the size, and reports the refusal', async () => {
    const precheck = vi.fn().mockResolvedValueOnce({ ok: false, error: 'FILE_TOO_LARGE', message: 'too big', limit: 10 });
    const error = await withUploadPrecheck(100, async () => Promise.reject(networkError()), precheck).catch((e: unknown) => e);
    expect(precheck).toHaveBeenCalledTimes(1);
    expect(error).toBeInstanceOf(UploadRejectedError);
  });

  it('a dropped chunked upload asks again too', async () => {
    const precheck = vi.fn().mockResolvedValueOnce({ ok: true }).mockResolvedValueOnce({ ok: false, error: 'QUOTA_EXCEEDED' });
    const error = await withUploadPrecheck(3 * MiB, async () => Promise.reject(new ResumableUploadError('chunk', networkError(), 1, 3)), precheck).catch((e: unknown) => e);
    expect(error).toMatchObject({ code: 'QUOTA_EXCEEDED' });
  });

  it.each([
    ['an answered failure is raised as it is', httpError(500, { message: 'disk full' }), 0],
    ['a dropped connection the server would take is raised as it is', networkError(), 1],
  ])('%s', async (_name, failure, calls) => {
    const precheck = answer(true);
    const error = await withUploadPrecheck(100, async () => Promise.reject(failure), precheck).catch((e: unknown) => e);
    expect(error).toBe(failure);
    expect(precheck).toHaveBeenCalledTimes(calls);
  });
});

// 100 MiB files are hashed and cut for real: on a loaded machine that takes seconds.
describe('attachmentApi over a fake server', { timeout: 60_000 }, () => {
  let seen: SeenRequest[];
  let realAdapter: unknown;

  function serve(handler: Handler): void {
    const fake = fakeAdapter(handler);
    seen = fake.seen;
    api.defaults.adapter = fake.adapter as AxiosAdapter;
  }

  beforeEach(() => {
    realAdapter = api.defaults.adapter;
  });
  afterEach(() => {
    api.defaults.adapter = realAdapter as AxiosAdapter;
  });

  const chunkPuts = (): SeenRequest[] => seen.filter((r) => r.method === 'PUT');
  const indexOf = (url: string): number => Number(url.split('/').at(-1));

  /** A 100 MiB file of 20 distinct 5 MiB parts (the parts share memory). */
  function bigFile(): { file: File; parts: Uint8Array[] } {
    const parts = Array.from({ length: 20 }, (_, i) => new Uint8Array(5 * MiB).fill(i + 1));
    return { file: new File(parts, 'video.mp4', { type: 'video/mp4' }), parts };
  }

  function resumableServer(onChunk: (index: number, request: SeenRequest) => Reply = () => ({ status: 200, body: {} }), init: Reply = { status: 200, body: { uploadId: 'up1', chunkSize: 0 } }): Handler {
    return (request) => {
      if (request.url === '/attachments/precheck') return { status: 200, body: { ok: true } };
      if (request.url === '/attachments/resumable/init') return init;
      if (request.method === 'PUT') return onChunk(indexOf(request.url), request);
      if (request.url.endsWith('/complete')) return { status: 200, body: { id: 'a_video00001', size: 100 * MiB } };
      if (request.url === '/attachments') return { status: 201, body: { id: 'a_video00001', filename: 'video.mp4', mime_type: 'video/mp4', size: 100 * MiB, url: 'attachment:a_video00001' } };
      return { status: 404 };
    };
  }

  it('sends a 100 MiB file as 20 hashed chunks of 5 MiB when the server names no chunk size', async () => {
    const { file, parts } = bigFile();
    serve(resumableServer());
    const progress: number[] = [];
    const result = await attachmentApi.uploadWithId('a_video00001', file, 'n1', (p) => progress.push(p));
    expect(result).toEqual({ id: 'a_video00001', filename: 'video.mp4', mime_type: 'video/mp4', size: 100 * MiB, url: '' });
    expect(seen.map((r) => r.url.replace(/\/\d+$/, '/<i>'))).toEqual([
      '/attachments/precheck',
      '/attachments/resumable/init',
      ...Array(20).fill('/attachments/resumable/up1/<i>'),
      '/attachments/resumable/up1/complete',
    ]);
    const init = seen[1]!.body as Record<string, unknown>;
    const whole = createHash('sha256');
    for (const part of parts) whole.update(part);
    expect(init).toEqual({ id: 'a_video00001', note_id: 'n1', filename: 'video.mp4', mime_type: 'video/mp4', total_size: 100 * MiB, content_hash: whole.digest('hex') });
    chunkPuts().forEach((put, i) => {
      expect(indexOf(put.url)).toBe(i);
      expect((put.body as Blob).size).toBe(5 * MiB);
      expect(put.headers['content-type']).toBe('application/octet-stream');
      expect(put.headers['x-chunk-sha256']).toBe(sha(parts[i]!));
      expect(put.timeout).toBe(uploadTimeoutMs(5 * MiB));
    });
    expect(progress.at(-1)).toBe(100);
    expect([...progress].sort((a, b) => a - b)).toEqual(progress);
  });

  it('a chunk that fails twice then succeeds goes on; three failures name the chunk', async () => {
    const { file } = bigFile();
    const failures = new Map<number, number>();
    serve(resumableServer((index) => {
      const count = (failures.get(index) ?? 0) + 1;
      failures.set(index, count);
      if (index === 1 && count <= 2) return { status: 400, body: { error: 'CHUNK_HASH_MISMATCH', message: 'send it again' } };
      if (index === 2) return { status: 500 };
      return { status: 200, body: {} };
    }));
    const error = await attachmentApi.uploadWithId('a_video00001', file, null).catch((e: unknown) => e);
    expect(failures.get(1)).toBe(3);
    expect(failures.get(2)).toBe(3);
    expect(failures.has(3)).toBe(false);
    expect(error).toBeInstanceOf(ResumableUploadError);
    expect((error as ResumableUploadError).describe()).toBe('上传失败(分片 3/20:HTTP 500)');
    expect(seen.some((r) => r.url.endsWith('/complete'))).toBe(false);
  });

  it('a server without the chunked protocol (404 at init) gets the file as multipart with its id', async () => {
    const { file } = bigFile();
    serve(resumableServer(undefined, { status: 404, body: { error: 'NOT_FOUND' } }));
    const result = await attachmentApi.uploadWithId('a_video00001', file, 'n1');
    expect(result.id).toBe('a_video00001');
    const post = seen.find((r) => r.method === 'POST' && r.url === '/attachments')!;
    const form = post.body as FormData;
    expect([form.get('id'), form.get('note_id'), (form.get('file') as File).size]).toEqual(['a_video00001', 'n1', 100 * MiB]);
    expect(chunkPuts()).toHaveLength(0);
  });

  it('any other init failure is raised as an init error', async () => {
    serve(resumableServer(undefined, { status: 500, body: { message: 'db locked' } }));
    const error = await attachmentApi.uploadWithId('a_video00001', bigFile().file).catch((e: unknown) => e);
    expect(error).toMatchObject({ phase: 'init' });
    expect(classifyUploadError(error, { size: 100 * MiB })).toEqual({ kind: 'server', message: 'db locked' });
  });

  it('only the chunks the server does not hold yet are sent', async () => {
    serve(resumableServer(undefined, { status: 200, body: { uploadId: 'up1', chunkSize: 5 * MiB, received: [0, 1, 2, 3, 7, 99, -1, 'x'] } }));
    await attachmentApi.uploadWithId('a_video00001', bigFile().file);
    expect(chunkPuts().map((r) => indexOf(r.url))).toEqual([4, 5, 6, ...Array.from({ length: 12 }, (_, i) => i + 8)]);
  });

  it.each([
    ['1 MiB', MiB, ['/attachments']],
    ['3 MiB', 3 * MiB, ['/attachments/precheck', '/attachments']],
  ])('a %s multipart upload', async (_name, size, urls) => {
    serve(resumableServer());
    await attachmentApi.upload(new File([new Uint8Array(size)], 'a.bin'), 'n1');
    expect(seen.map((r) => r.url)).toEqual(urls);
    const post = seen.at(-1)!;
    expect(post.timeout).toBe(uploadTimeoutMs(size));
    expect((post.body as FormData).get('note_id')).toBe('n1');
    expect((post.body as FormData).has('id')).toBe(false);
  });
});
