import { afterEach, describe, expect, it } from 'vitest';
import { canParseUrl, installPolyfills } from './polyfills';

describe('canParseUrl', () => {
  it.each([
    ['https://example.com/a?b', undefined, true],
    ['/relative/path', 'tavrin://localhost/', true],
    ['/relative/path', undefined, false],
    ['http://[::1', undefined, false],
    ['', undefined, false],
    ['mailto:a@b.c', undefined, true],
  ])('%j with base %j -> %j', (url, base, expected) => {
    expect(canParseUrl(url, base)).toBe(expected);
  });
});

describe('installPolyfills', () => {
  const native = URL.canParse;
  afterEach(() => {
    URL.canParse = native;
  });

  it('fills URL.canParse only where the engine lacks it', () => {
    Reflect.deleteProperty(URL, 'canParse');
    expect(typeof URL.canParse).toBe('undefined');
    installPolyfills();
    expect(URL.canParse).toBe(canParseUrl);
    expect(URL.canParse('https://x.test/')).toBe(true);
  });

  it('keeps a native implementation', () => {
    const own = (): boolean => true;
    URL.canParse = own;
    installPolyfills();
    expect(URL.canParse).toBe(own);
  });
});
