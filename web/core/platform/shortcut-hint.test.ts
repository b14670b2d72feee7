import { describe, expect, it } from 'vitest';
import { isApplePlatform, shortcutHint } from './shortcut-hint';

const LINUX = { platform: 'Linux x86_64', userAgent: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) QtWebEngine/6.4.2 Chrome/102.0.5005.177 Safari/537.36' };
const WINDOWS = { platform: 'Win32', userAgent: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/120 Safari/537.36' };
const MAC = { platform: 'MacIntel', userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15' };
const IPAD = { platform: '', userAgent: 'Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)' };

describe('shortcut hints', () => {
  it.each([
    ['Linux (the desktop shell)', LINUX, false],
    ['Windows', WINDOWS, false],
    ['macOS', MAC, true],
    ['an iPad', IPAD, true],
    ['no navigator', undefined, false],
  ])('%s is an Apple platform: %s', (_name, nav, apple) => {
    expect(isApplePlatform(nav)).toBe(apple);
  });

  it.each([
    [{ key: '1', shift: true }, false, 'Ctrl+Shift+1'],
    [{ key: ',' }, false, 'Ctrl+,'],
    [{ key: 'K' }, false, 'Ctrl+K'],
    [{ key: '1', shift: true }, true, '⌘⇧1'],
    [{ key: ',' }, true, '⌘,'],
    [{ key: 'K' }, true, '⌘K'],
  ])('%j on an Apple platform %s reads %j', (keys, apple, text) => {
    expect(shortcutHint(keys, apple)).toBe(text);
  });
});
