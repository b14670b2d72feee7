import { getSchema } from '@tiptap/core';
import StarterKit from '@tiptap/starter-kit';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { DocNode } from '../../content/doc';
import { type KeyedBlock, blockKeys, createBlockKeyer } from './block-keys';
import { canonicalJson } from './canonical';
import { type Hunk, type MergeChoice, applyMergeChoices, diffBlocks, uniformChoices } from './hunks';
import { lcsPairs } from './lcs';

afterEach(() => vi.restoreAllMocks());

const p = (text: string, attrs?: Record<string, unknown>): DocNode => ({ type: 'paragraph', ...(attrs ? { attrs } : {}), content: [{ type: 'text', text }] });
const doc = (...content: DocNode[]): DocNode => ({ type: 'doc', content });
/** Blocks keyed by their letter, for the algorithm tables. */
const keyed = (letters: string): KeyedBlock[] => [...letters].map((l) => ({ key: l, node: p(l) }));
const letters = (blocks: readonly KeyedBlock[]): string => blocks.map((b) => b.key).join('');
const shape = (hunks: Hunk[]): string[] => hunks.map((h) => `${h.kind === 'same' ? '=' : '~'}${letters(h.left)}/${letters(h.right)}`);
const text = (d: { content: DocNode[] }): string => d.content.map((n) => n.content?.[0]?.text ?? '?').join('');

describe('canonicalJson', () => {
  it.each<[string, unknown, unknown]>([
    ['key order at every level', { b: 1, a: { d: [1, { z: 1, y: 2 }], c: null } }, { a: { c: null, d: [1, { y: 2, z: 1 }] }, b: 1 }],
    ['undefined members dropped', { a: 1, b: undefined }, { a: 1 }],
  ])('equal for %s', (_what, x, y) => {
    expect(canonicalJson(x)).toBe(canonicalJson(y));
  });

  it.each<[string, unknown, unknown]>([
    ['array order', [1, 2], [2, 1]],
    ['a value', { a: 1 }, { a: '1' }],
    ['null vs missing', { a: null }, {}],
  ])('different for %s', (_what, x, y) => {
    expect(canonicalJson(x)).not.toBe(canonicalJson(y));
  });

  it('writes the keys sorted', () => {
    expect(canonicalJson({ type: 'p', attrs: { b: 2, a: 1 } })).toBe('{"attrs":{"a":1,"b":2},"type":"p"}');
  });
});

describe('lcsPairs', () => {
  it.each<[string, string, [number, number][]]>([
    ['', '', []],
    ['ABC', '', []],
    ['ABC', 'ABC', [[0, 0], [1, 1], [2, 2]]],
    ['ABC', 'AXC', [[0, 0], [2, 2]]],
    // Tie: the left A is passed over first, so B is the match.
    ['AB', 'BA', [[1, 0]]],
    ['XB', 'BYB', [[1, 0]]],
    ['ABCD', 'ACBD', [[0, 0], [2, 1], [3, 3]]],
    ['AAB', 'AB', [[0, 0], [2, 1]]],
  ])('%s vs %s', (a, b, pairs) => {
    expect(lcsPairs([...a], [...b])).toEqual(pairs);
  });

  it('finds a longest subsequence on random lists (checked against a plain reference)', () => {
    let seed = 7;
    const rand = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2 ** 31;
      return seed % n;
    };
    const reference = (a: string[], b: string[]): number => {
      const L = Array.from({ length: a.length + 1 }, () => new Array<number>(b.length + 1).fill(0));
      for (let i = a.length - 1; i >= 0; i -= 1)
        for (let j = b.length - 1; j >= 0; j -= 1) L[i]![j] = a[i] === b[j] ? L[i + 1]![j + 1]! + 1 : Math.max(L[i + 1]![j]!, L[i]![j + 1]!);
      return L[0]![0]!;
    };
    for (let round = 0; round < 200; round += 1) {
      const a = Array.from({ length: rand(12) }, () => 'ABCD'[rand(4)] as string);
      const b = Array.from({ length: rand(12) }, () => 'ABCD'[rand(4)] as string);
      const pairs = lcsPairs(a, b);
      expect(pairs.length).toBe(reference(a, b));
      pairs.forEach(([i, j], n) => {
        expect(a[i]).toBe(b[j]);
        if (n > 0) {
          expect(i).toBeGreaterThan(pairs[n - 1]![0]);
          expect(j).toBeGreaterThan(pairs[n - 1]![1]);
        }
      });
    }
  });
});

describe('diffBlocks', () => {
  it.each<[string, string, string, string[]]>([
    ['identical', 'ABC', 'ABC', ['=ABC/ABC']],
    ['one block edited in the middle', 'ABC', 'AXC', ['=A/A', '~B/X', '=C/C']],
    ['edits in two separate blocks', 'ABCDE', 'AXCYE', ['=A/A', '~B/X', '=C/C', '~D/Y', '=E/E']],
    ['swapped blocks', 'AB', 'BA', ['~A/', '=B/B', '~/A']],
    ['deleted on my side', 'ABC', 'AC', ['=A/A', '~B/', '=C/C']],
    ['added on my side', 'AC', 'ABC', ['=A/A', '~/B', '=C/C']],
    ['head deleted a block I edited', 'AC', 'AXC', ['=A/A', '~/X', '=C/C']],
    ['a moved block', 'ABCD', 'BCAD', ['~A/', '=BC/BC', '~/A', '=D/D']],
    ['a duplicated block', 'AB', 'AAB', ['=A/A', '~/A', '=B/B']],
    ['different tails', 'AB', 'AXY', ['=A/A', '~B/XY']],
    ['both empty', '', '', []],
    ['head empty', '', 'AB', ['~/AB']],
    ['nothing in common', 'AB', 'XY', ['~AB/XY']],
  ])('%s: %s vs %s', (_what, head, mine, expected) => {
    expect(shape(diffBlocks(keyed(head), keyed(mine)))).toEqual(expected);
  });
});

describe('applyMergeChoices', () => {
  const hunks = diffBlocks(keyed('ABC'), keyed('AXC'));

  it.each<[MergeChoice[], string]>([
    [[], 'ABC'],
    [['left'], 'ABC'],
    [['right'], 'AXC'],
    [['both'], 'ABXC'],
  ])('choices %j give %s', (choices, expected) => {
    expect(text(applyMergeChoices(hunks, choices))).toBe(expected);
  });

  it('uses the n-th choice for the n-th change hunk', () => {
    const two = diffBlocks(keyed('ABCDE'), keyed('AXCYE'));
    expect(text(applyMergeChoices(two, ['right', 'left']))).toBe('AXCDE');
    expect(text(applyMergeChoices(two, ['left', 'both']))).toBe('ABCDYE');
    expect(uniformChoices(two, 'right')).toEqual(['right', 'right']);
  });

  it('keeps the stored form of the head for equal blocks and of each side for its picks', () => {
    const head = doc({ type: 'paragraph', attrs: { textAlign: null }, content: [{ type: 'text', text: 'same' }] }, p('theirs'));
    const mine = doc(p('same'), p('mine'));
    const [left, right] = blockKeys(head, mine);
    const merged = applyMergeChoices(diffBlocks(left, right), ['both']);
    expect(merged).toEqual({ type: 'doc', content: [head.content![0], p('theirs'), p('mine')] });
  });

  it('a deletion kept from my side and an edit taken from the head', () => {
    const h = diffBlocks(keyed('ABCD'), keyed('AXD'));
    expect(shape(h)).toEqual(['=A/A', '~BC/X', '=D/D']);
    expect(text(applyMergeChoices(h, ['right']))).toBe('AXD');
  });
});

describe('blockKeys', () => {
  it('equal keys for attribute order and written-out defaults', () => {
    const head = doc(
      { type: 'heading', attrs: { textAlign: null, level: 2 }, content: [{ type: 'text', text: 'T' }] },
      { type: 'orderedList', attrs: { type: null, start: 1 }, content: [{ type: 'listItem', content: [p('x')] }] },
      { type: 'image', attrs: { src: 'attachment:a_1', alt: '', size: 'original', loading: false, placeholderId: null } },
    );
    const mine = doc(
      { type: 'heading', attrs: { level: 2 }, content: [{ type: 'text', text: 'T' }] },
      { type: 'orderedList', content: [{ type: 'listItem', content: [p('x')] }] },
      { type: 'image', attrs: { src: 'attachment:a_1' } },
    );
    const [left, right] = blockKeys(head, mine);
    expect(left.map((b) => b.key)).toEqual(right.map((b) => b.key));
    expect(right[2]!.node).toBe(mine.content![2]);
  });

  it('different keys for a different font size of the same text', () => {
    const sized = (size: string | null): DocNode =>
      doc({ type: 'paragraph', content: [{ type: 'text', text: 'hello', marks: [{ type: 'textStyle', attrs: { fontSize: size } }] }] });
    const [left, right] = blockKeys(sized('12px'), sized('18px'));
    expect(left[0]!.key).not.toBe(right[0]!.key);
  });

  it('raw keys for both sides when one side does not fit the schema', () => {
    const head = doc(p('a', { textAlign: null }));
    const mine = doc(p('a'), { type: 'noSuchNode' });
    const [left, right] = blockKeys(head, mine);
    expect(left[0]!.key).toBe(canonicalJson(head.content![0]));
    expect(right[0]!.key).toBe(canonicalJson(mine.content![0]));
    expect(left[0]!.key).not.toBe(right[0]!.key);
  });

  it('a document without a root type is read as a document', () => {
    const [left, right] = blockKeys({ content: [p('a', { textAlign: null })] } as DocNode, doc(p('a')));
    expect(left[0]!.key).toBe(right[0]!.key);
  });

  it('falls back to raw keys for good when the schema cannot be built, logging once', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const build = vi.fn(() => {
      throw new Error('broken extension');
    });
    const keyer = createBlockKeyer(build);
    for (let i = 0; i < 3; i += 1) {
      const [left, right] = keyer.blockKeys(doc(p('a', { textAlign: null })), doc(p('a')));
      expect(left[0]!.key).not.toBe(right[0]!.key);
    }
    expect(build).toHaveBeenCalledTimes(1);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(String(warn.mock.calls[0]![0])).toContain('[note-merge]');
  });

  it('builds its schema once', () => {
    const build = vi.fn(() => getSchema([StarterKit]));
    const keyer = createBlockKeyer(build);
    keyer.blockKeys(doc(p('a')), doc(p('b')));
    keyer.blockKeys(doc(p('a')), doc(p('b')));
    expect(build).toHaveBeenCalledTimes(1);
  });
});

describe('large documents', () => {
  it('5,000 blocks with scattered edits merge to either side exactly', () => {
    const head = Array.from({ length: 5000 }, (_, i) => p(`block ${i}`));
    const mine = head.map((node, i) => (i % 500 === 250 ? p(`edited ${i}`) : node));
    mine.splice(4000, 1);
    mine.push(p('appended'));
    const [left, right] = blockKeys(doc(...head), doc(...mine));
    const hunks = diffBlocks(left, right);
    // Ten edits, one deletion, one addition at the end.
    expect(hunks.filter((h) => h.kind === 'change')).toHaveLength(12);
    expect(applyMergeChoices(hunks, []).content).toEqual(head);
    expect(applyMergeChoices(hunks, uniformChoices(hunks, 'right')).content).toEqual(mine);
  });

  it('two unrelated 5,000-block lists (the full table) still pair correctly', () => {
    const a = Array.from({ length: 5000 }, (_, i) => `a${i % 7}-${i}`);
    const b = Array.from({ length: 5000 }, (_, i) => (i % 2 === 0 ? `a${i % 7}-${i}` : `b${i}`));
    const pairs = lcsPairs(a, b);
    expect(pairs).toHaveLength(2500);
    expect(pairs.every(([i, j]) => a[i] === b[j])).toBe(true);
  });
});
