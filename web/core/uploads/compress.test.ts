import { afterEach, describe, expect, it, vi } from 'vitest';
import { compressImageForUpload, compressedOutputType, fileToDataUrl, fitWithin, isImageCompressionEnabled, setImageCompressionEnabled, IMAGE_COMPRESS_KEY } from './compress';

function fakeStorage(): Storage {
  const data = new Map<string, string>();
  return {
    getItem: (key: string) => data.get(key) ?? null,
    setItem: (key: string, value: string) => void data.set(key, String(value)),
    removeItem: (key: string) => void data.delete(key),
    clear: () => data.clear(),
    key: () => null,
    get length() {
      return data.size;
    },
  } as Storage;
}

const image = (size: number, type: string, name = 'shot.png'): File => new File([new Uint8Array(size)], name, { type });

/** createImageBitmap and OffscreenCanvas of a picture of the given pixel size; records what was drawn and encoded. */
function fakeCanvas(width: number, height: number, fail = false) {
  const drawn: { width: number; height: number; type?: string; quality?: number }[] = [];
  vi.stubGlobal('createImageBitmap', async () => {
    if (fail) throw new Error('cannot decode');
    return { width, height, close: () => undefined };
  });
  vi.stubGlobal(
    'OffscreenCanvas',
    class {
      constructor(
        readonly width: number,
        readonly height: number,
      ) {}
      getContext() {
        return { drawImage: () => undefined };
      }
      async convertToBlob(options: { type: string; quality?: number }) {
        drawn.push({ width: this.width, height: this.height, ...options });
        return new Blob([new Uint8Array(10)], { type: options.type });
      }
    },
  );
  return drawn;
}

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('image compression setting', () => {
  it.each([
    [null, true],
    ['1', true],
    ['true', true],
    ['0', false],
    ['false', false],
    ['yes', false],
  ])('stored %s → %s', (stored, on) => {
    const storage = fakeStorage();
    if (stored !== null) storage.setItem(IMAGE_COMPRESS_KEY, stored);
    vi.stubGlobal('localStorage', storage);
    expect(isImageCompressionEnabled()).toBe(on);
  });

  it('writes "1" or "0"', () => {
    const storage = fakeStorage();
    vi.stubGlobal('localStorage', storage);
    setImageCompressionEnabled(false);
    expect(storage.getItem(IMAGE_COMPRESS_KEY)).toBe('0');
    setImageCompressionEnabled(true);
    expect(storage.getItem(IMAGE_COMPRESS_KEY)).toBe('1');
  });
});

describe('compressImageForUpload', () => {
  it.each([
    ['PNG of 150,000 bytes stays PNG', image(150_000, 'image/png'), 'image/png'],
    ['PNG of 250,000 bytes becomes JPEG', image(250_000, 'image/png'), 'image/jpeg'],
    ['WebP becomes JPEG', image(150_000, 'image/webp'), 'image/jpeg'],
  ])('%s', (_name, file, type) => {
    expect(compressedOutputType(file)).toBe(type);
  });

  it.each([
    [4000, 3000, 1920, 1440],
    [1000, 3000, 640, 1920],
    [1920, 1080, 1920, 1080],
    [800, 600, 800, 600],
    [5000, 1, 1920, 1],
  ])('%i×%i fits as %i×%i', (w, h, fw, fh) => {
    expect(fitWithin(w, h)).toEqual({ width: fw, height: fh });
  });

  it.each([
    ['a GIF', image(500_000, 'image/gif', 'a.gif')],
    ['an SVG', image(500_000, 'image/svg+xml', 'a.svg')],
    ['a file under 100 KB', image(102_399, 'image/png')],
  ])('leaves %s as it is', async (_name, file) => {
    const drawn = fakeCanvas(4000, 3000);
    expect(await compressImageForUpload(file)).toBe(file);
    expect(drawn).toHaveLength(0);
  });

  it('leaves everything as it is when switched off', async () => {
    const storage = fakeStorage();
    storage.setItem(IMAGE_COMPRESS_KEY, '0');
    vi.stubGlobal('localStorage', storage);
    const drawn = fakeCanvas(4000, 3000);
    const file = image(500_000, 'image/png');
    expect(await compressImageForUpload(file)).toBe(file);
    expect(drawn).toHaveLength(0);
  });

  it.each([
    ['a large PNG screenshot', image(250_000, 'image/png', 'shot.png'), { width: 1920, height: 1440, type: 'image/jpeg', quality: 0.85 }, 'shot.jpg'],
    ['a small PNG screenshot', image(150_000, 'image/png', 'shot.png'), { width: 1920, height: 1440, type: 'image/png' }, 'shot.png'],
  ])('scales %s to 1920 px', async (_name, file, drawnAs, name) => {
    const drawn = fakeCanvas(4000, 3000);
    const out = (await compressImageForUpload(file)) as File;
    expect(drawn).toEqual([drawnAs]);
    expect([out.type, out.name]).toEqual([drawnAs.type, name]);
  });

  it('a picture that cannot be decoded stays as it was, with both failures logged', async () => {
    fakeCanvas(0, 0, true);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const file = image(500_000, 'image/jpeg', 'broken.jpg');
    expect(await compressImageForUpload(file)).toBe(file);
    expect(warn.mock.calls.map((call) => call[0])).toEqual(['OffscreenCanvas compress failed, falling back', 'Image compression failed, using original:']);
  });
});

describe('fileToDataUrl', () => {
  it('reads a blob as a data URL', async () => {
    expect(await fileToDataUrl(new Blob(['hi'], { type: 'text/plain' }))).toBe('data:text/plain;base64,aGk=');
  });
});
