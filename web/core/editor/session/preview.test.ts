import { describe, expect, it } from 'vitest';
import { notePreview } from './preview';

describe('notePreview', () => {
  it.each([
    ['first non-empty line, trimmed', '\n   \n  Hello world  \nsecond', { preview: 'Hello world', word_count: 16 }],
    ['empty', '', { preview: '', word_count: 0 }],
    ['only white space', ' \n\t ', { preview: '', word_count: 0 }],
    ['Chinese characters count one each', '你好 世界', { preview: '你好 世界', word_count: 4 }],
  ])('%s', (_label, text, expected) => {
    expect(notePreview(text)).toEqual(expected);
  });

  it('cuts the preview to 80 characters without splitting a surrogate pair', () => {
    const line = `${'a'.repeat(79)}😀tail`;
    const { preview } = notePreview(line);
    expect(Array.from(preview)).toHaveLength(80);
    expect(preview.endsWith('😀')).toBe(true);
  });
});
