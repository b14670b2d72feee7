// The list preview and word count of a note, from its plain text (blocks on separate lines).

export const PREVIEW_LENGTH = 80;

export interface NotePreview {
  preview: string;
  word_count: number;
}

export function notePreview(text: string): NotePreview {
  const first = text
    .split('\n')
    .map((line) => line.trim())
    .find((line) => line !== '');
  // Cut by code points, so a character outside the BMP is never split in half.
  const preview = Array.from(first ?? '').slice(0, PREVIEW_LENGTH).join('');
  let count = 0;
  for (const ch of text) if (!/\s/u.test(ch)) count += 1;
  return { preview, word_count: count };
}
