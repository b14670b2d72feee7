import { describe, expect, it } from 'vitest';
import { parseKeyText } from '../src/crypto/encryption-key';
import { Sealer } from '../src/crypto/seal';
import { ExpiringStore } from '../src/expiring-store';

describe('Sealer', () => {
  const key = Buffer.alloc(32, 1);

  it('opens what it sealed, only with the same key and purpose', () => {
    const sealed = new Sealer(key).seal('token-secret', 'the secret');
    expect(sealed).toMatch(/^v1\.[A-Za-z0-9_-]+$/);
    expect(sealed).not.toContain(Buffer.from('the secret').toString('base64url'));
    expect(new Sealer(key).open('token-secret', sealed)?.toString()).toBe('the secret');
    expect(new Sealer(Buffer.alloc(32, 2)).open('token-secret', sealed)).toBeNull();
    expect(new Sealer(key).open('refresh-replacement', sealed)).toBeNull();
    const raw = Buffer.from(sealed.slice(3), 'base64url');
    raw[14]! ^= 1;
    expect(new Sealer(key).open('token-secret', `v1.${raw.toString('base64url')}`)).toBeNull();
    expect(new Sealer(key).open('token-secret', 'v1.')).toBeNull();
    expect(new Sealer(key).open('token-secret', 'plain text')).toBeNull();
  });

  it('seals the same text differently each time', () => {
    const sealer = new Sealer(key);
    expect(sealer.seal('p', 'x')).not.toBe(sealer.seal('p', 'x'));
  });
});

describe('parseKeyText', () => {
  it.each([
    ['ab'.repeat(32), true],
    [` ${'AB'.repeat(32)}\n`, true],
    ['ab'.repeat(31), false],
    ['zz'.repeat(32), false],
    ['0'.repeat(64), false],
    ['', false],
  ])('%j -> valid %s', (text, valid) => {
    expect(parseKeyText(text) !== null).toBe(valid);
  });
});

describe('ExpiringStore', () => {
  it('answers each value once, forgets expired ones and drops the oldest when full', () => {
    let now = 0;
    const store = new ExpiringStore<number>(1000, 2, () => now);
    store.put('a', 1);
    expect(store.take('a')).toBe(1);
    expect(store.take('a')).toBeNull();
    store.put('b', 2);
    now = 1000;
    expect(store.take('b')).toBeNull();
    store.put('c', 3);
    store.put('d', 4);
    store.put('e', 5);
    expect([store.take('c'), store.take('d'), store.take('e')]).toEqual([null, 4, 5]);
    store.put('f', 6);
    now = 5000;
    store.put('g', 7);
    expect(store.size).toBe(1);
  });
});
