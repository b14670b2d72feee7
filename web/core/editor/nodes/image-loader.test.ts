// The page's image loader: two loads at a time, lower priority first, slow images give up their
// slot, and sources of other schemes are refused at once.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { IMAGE_SLOT_MS, imageLoadQueue, imageLoadQueueState, setImageLoader } from './image-loader';

interface Pending {
  src: string;
  resolve: () => void;
  reject: (e: unknown) => void;
}

let started: Pending[];

beforeEach(() => {
  vi.useFakeTimers();
  started = [];
  setImageLoader(
    (src) =>
      new Promise<void>((resolve, reject) => {
        started.push({ src, resolve, reject });
      }),
  );
});

afterEach(async () => {
  // Let every load finish so that the next test starts with free slots.
  for (let i = 0; i < 10 && (imageLoadQueueState().running || imageLoadQueueState().waiting); i += 1) {
    for (const p of started) p.resolve();
    await vi.advanceTimersByTimeAsync(IMAGE_SLOT_MS + 50);
  }
  setImageLoader(null);
  vi.useRealTimers();
});

const frame = () => vi.advanceTimersByTimeAsync(20);

describe('imageLoadQueue', () => {
  it('runs at most two loads at a time, lower priority first, then in order', async () => {
    const done: string[] = [];
    for (const [src, priority] of [['http://a/1', 1], ['http://a/2', 1], ['http://a/3', 0], ['http://a/4', 1]] as const) {
      imageLoadQueue({ src, priority, onLoad: () => done.push(src), onError: () => done.push(`x${src}`) });
    }
    await frame();
    expect(started.map((p) => p.src)).toEqual(['http://a/3', 'http://a/1']);
    expect(imageLoadQueueState()).toEqual({ running: 2, waiting: 2 });
    started[0]?.resolve();
    await frame();
    expect(done).toEqual(['http://a/3']);
    expect(started.map((p) => p.src)).toEqual(['http://a/3', 'http://a/1', 'http://a/2']);
    started[1]?.reject(new Error('404'));
    await frame();
    expect(done).toEqual(['http://a/3', 'xhttp://a/1']);
    expect(started).toHaveLength(4);
  });

  it('a slow load reports success after six seconds and frees its slot', async () => {
    const loaded: string[] = [];
    imageLoadQueue({ src: 'http://slow/1', onLoad: () => loaded.push('1'), onError: () => loaded.push('e1') });
    imageLoadQueue({ src: 'http://slow/2', onLoad: () => loaded.push('2'), onError: () => loaded.push('e2') });
    imageLoadQueue({ src: 'http://slow/3', onLoad: () => loaded.push('3'), onError: () => loaded.push('e3') });
    await frame();
    expect(started).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(IMAGE_SLOT_MS - 100);
    expect(loaded).toEqual([]);
    await vi.advanceTimersByTimeAsync(200);
    expect(loaded).toEqual(['1', '2']);
    expect(started).toHaveLength(3);
    // The late answer of a load that already gave up its slot changes nothing.
    started[0]?.reject(new Error('late'));
    await frame();
    expect(loaded).toEqual(['1', '2']);
  });

  it.each(['javascript:alert(1)', 'file:///etc/passwd', 'ref:abcdefgh', 'ftp://x/a.png', ''])('refuses %j at once', async (src) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const onError = vi.fn();
    const onLoad = vi.fn();
    imageLoadQueue({ src, onLoad, onError });
    expect(onError).toHaveBeenCalledTimes(1);
    expect(onLoad).not.toHaveBeenCalled();
    await frame();
    expect(started).toHaveLength(0);
    expect(warn.mock.calls[0]?.[0]).toBe('[image-loader] 拒绝加载非法 src:');
    warn.mockRestore();
  });

  it('a callback that throws is logged and does not stop the queue', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const after = vi.fn();
    imageLoadQueue({ src: 'data:image/png;base64,AA', onLoad: () => { throw new Error('boom'); }, onError: () => undefined });
    imageLoadQueue({ src: 'blob:x', onLoad: after, onError: () => undefined });
    await frame();
    for (const p of started) p.resolve();
    await frame();
    expect(after).toHaveBeenCalledTimes(1);
    expect(error.mock.calls.some((c) => c[0] === '[image-loader] callback error')).toBe(true);
    error.mockRestore();
  });
});
