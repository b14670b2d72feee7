import { describe, expect, it } from 'vitest';
import { DEFAULT_PORT, parsePort, readConfig } from '../src/config';

describe('parsePort', () => {
  it.each([
    ['38080', 38080],
    ['0', 0],
    ['65535', 65535],
    ['65536', null],
    ['+80', null],
    [' 80', null],
    ['80a', null],
    ['-1', null],
    ['1e3', null],
    ['', null],
  ])('%j -> %j', (text, expected) => {
    expect(parsePort(text)).toBe(expected);
  });
});

describe('readConfig', () => {
  it('defaults to port 38080 and an in-memory database', () => {
    expect(readConfig({})).toEqual({ port: DEFAULT_PORT, dataDir: null });
    expect(readConfig({ TAVRIN_PORT: '', TAVRIN_DATA_DIR: '' })).toEqual({ port: 38080, dataDir: null });
  });

  it('takes port and data directory from the environment', () => {
    expect(readConfig({ TAVRIN_PORT: '38085', TAVRIN_DATA_DIR: '/tmp/x' })).toEqual({ port: 38085, dataDir: '/tmp/x' });
  });

  it('refuses a port it cannot parse', () => {
    expect(() => readConfig({ TAVRIN_PORT: 'eighty' })).toThrow('invalid TAVRIN_PORT: "eighty"');
  });
});
