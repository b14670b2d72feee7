import { PassThrough } from 'node:stream';
import { describe, expect, it } from 'vitest';
import { writeBodyAt, type PositionalFile } from '../src/attachments/chunk-stream';

const tick = (): Promise<void> => new Promise((resolve) => setImmediate(resolve));

/** A file whose writes finish only when the test says so (or at once), recording what happened when. */
function slowFile(autoFinish: boolean) {
  const log: string[] = [];
  const waiting: (() => void)[] = [];
  const bytes = new Map<number, number>();
  const file: PositionalFile = {
    write(buffer, offset, length, position) {
      log.push(`write ${position}+${length}`);
      for (let i = 0; i < length; i++) bytes.set(position + i, buffer[offset + i]!);
      return new Promise((resolve) => {
        const done = () => {
          log.push(`written ${position}`);
          resolve({ bytesWritten: length });
        };
        if (autoFinish) done();
        else waiting.push(done);
      });
    },
    async datasync() {
      log.push('sync');
    },
  };
  return { file, log, bytes, finishNext: () => waiting.shift()?.() };
}

const limits = (expected: number) => ({
  expected,
  batch: 4,
  tooLong: (received: number) => new Error(`too long: ${received}`),
  tooShort: (received: number) => new Error(`too short: ${received}`),
  onBytes: () => undefined,
});

describe('writing a body at its place while it arrives', () => {
  it.each<[string, string[], boolean, string | null, number]>([
    ['whole, in pieces', ['ab', 'cdef', 'gh', 'ij'], true, null, 10],
    ['too long', ['abcd', 'efgh', 'ijk'], true, 'too long: 11', 8],
    ['too short', ['abcd', 'ef'], true, 'too short: 6', 6],
  ])('%s', async (_name, pieces, end, failure, writtenUpTo) => {
    const body = new PassThrough();
    const { file, log, bytes } = slowFile(true);
    const result = writeBodyAt(body, file, 100, limits(10)).then(() => null, (error: Error) => error.message);
    for (const piece of pieces) {
      body.write(Buffer.from(piece));
      await tick();
    }
    if (end) body.end();
    expect(await result).toBe(failure);
    // Nothing before the position or past the expected end is ever touched.
    const positions = [...bytes.keys()];
    expect(Math.min(...positions)).toBe(100);
    expect(Math.max(...positions)).toBeLessThan(100 + Math.min(10, writtenUpTo));
    expect(log.includes('sync')).toBe(failure === null);
    if (failure === null) expect(Buffer.from([...bytes.values()]).toString()).toBe('abcdefghij');
  });

  it('settles only once no write runs or is about to start, when the sender goes away during a write', async () => {
    const body = new PassThrough();
    const { file, log, finishNext } = slowFile(false);
    let settled = false;
    const result = writeBodyAt(body, file, 0, limits(12)).then(
      () => 'resolved',
      (error: Error) => error.message,
    );
    void result.finally(() => {
      settled = true;
      log.push('settled');
    });
    body.write(Buffer.from('abcd'));
    await tick();
    body.write(Buffer.from('efgh'));
    await tick();
    // The first batch is being written and the second waits for it; now the connection drops.
    expect(log).toEqual(['write 0+4']);
    body.destroy();
    await tick();
    finishNext();
    await tick();
    await tick();
    expect(settled).toBe(false);
    finishNext();
    expect(await result).toMatch(/not sent to its end/);
    await tick();
    expect(log).toEqual(['write 0+4', 'written 0', 'write 4+4', 'written 4', 'settled']);
  });

  it('fails with a write\'s failure, also one that happens while the rest of the body is still on its way', async () => {
    const body = new PassThrough();
    const file: PositionalFile = {
      write: () => Promise.reject(new Error('disk full')),
      datasync: async () => undefined,
    };
    const result = writeBodyAt(body, file, 0, limits(8)).then(() => 'resolved', (error: Error) => error.message);
    body.write(Buffer.from('abcd'));
    // The write fails here, with nobody waiting for it yet.
    await tick();
    await tick();
    body.end(Buffer.from('efgh'));
    expect(await result).toBe('disk full');
  });

  it('fails at once for a body whose sender went away before it was read (it waited for its turn)', async () => {
    const body = new PassThrough();
    body.write(Buffer.from('abcd'));
    body.destroy();
    await tick();
    const { file, log } = slowFile(true);
    const result = await Promise.race([
      writeBodyAt(body, file, 0, limits(8)).then(() => 'resolved', (error: Error) => error.message),
      new Promise((resolve) => setTimeout(() => resolve('still waiting'), 1000)),
    ]);
    expect(result).toMatch(/not sent to its end/);
    expect(log).toEqual([]);
  });
});
