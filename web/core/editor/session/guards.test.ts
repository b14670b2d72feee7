import { describe, expect, it } from 'vitest';
import { serializeDocContent } from '../../content/envelope';
import type { DocNode } from '../../content/doc';
import { contentWeight, hasUnresolvedImageRef, isCollapse, shouldSkipExitSave } from './guards';

const doc = (...content: DocNode[]): DocNode => ({ type: 'doc', content });
const para = (text: string): DocNode => ({ type: 'paragraph', content: [{ type: 'text', text }] });
const image = (src: string): DocNode => ({ type: 'image', attrs: { src, alt: 'x' } });

describe('contentWeight', () => {
  it.each([
    ['plain text', 'hello', 5],
    ['one reference in plain text', 'see attachment:abc', 18 + 100_000],
    ['two references', 'attachment:a attachment:b', 25 + 200_000],
  ])('%s', (_label, content, weight) => {
    expect(contentWeight(content)).toBe(weight);
  });

  it('counts references inside the envelope, where the document is Base64', () => {
    const content = serializeDocContent(doc(para('twenty characters ok'), { type: 'attachment', attrs: { src: 'attachment:f1', name: 'a.pdf' } }));
    // The readable part does not name the attachment node; the document does.
    expect(content.split('\n\n').slice(1).join('')).not.toContain('attachment:');
    expect(contentWeight(content)).toBe(content.length + 100_000);
  });

  it('an envelope image counts once, although the readable part repeats its source', () => {
    const content = serializeDocContent(doc(image('attachment:i1')));
    expect(contentWeight(content)).toBe(content.length + 100_000);
  });
});

describe('isCollapse', () => {
  it.each([
    ['not edited, 5000 → 300: refused', false, 5000, 300, true],
    ['edited, 5000 → 300: allowed', true, 5000, 300, false],
    ['not edited, 4096 → 10: not large before', false, 4096, 10, false],
    ['not edited, 5000 → 512: not near empty', false, 5000, 512, false],
    ['not edited, 100 200 → 511', false, 100_200, 511, true],
  ])('%s', (_label, hasEdited, previousWeight, nextWeight, collapsed) => {
    expect(isCollapse({ hasEdited, previousWeight, nextWeight })).toBe(collapsed);
  });
});

describe('hasUnresolvedImageRef', () => {
  it.each([
    ['double-quoted handle in raw text', '{"src":"ref:12"}', true],
    ["single-quoted handle in raw text", "<img src='ref:12'>", true],
    ['the word ref: in prose', 'see ref: page 4', false],
    ['envelope holding a handle', serializeDocContent(doc(image('ref:blob-9'))), true],
    ['envelope with a stored image', serializeDocContent(doc(image('attachment:i1'))), false],
    ['envelope whose text quotes "ref: (no handle)', serializeDocContent(doc(para('a "ref: b'))), false],
    ['handle nested in a table cell', serializeDocContent(doc({ type: 'table', content: [{ type: 'tableRow', content: [{ type: 'tableCell', content: [image('ref:7')] }] }] })), true],
  ])('%s', (_label, content, found) => {
    expect(hasUnresolvedImageRef(content)).toBe(found);
  });

  it('the handle is not visible in the raw envelope: only decoding finds it', () => {
    const content = serializeDocContent(doc(image('ref:blob-9')));
    expect(/["']ref:/.test(content)).toBe(false);
    expect(hasUnresolvedImageRef(content)).toBe(true);
  });
});

describe('shouldSkipExitSave', () => {
  it.each([
    ['same as the last save', { content: 'a', lastSavedContent: 'a', seedContent: 'x', hasEdited: true }, true],
    ['nothing saved yet, edited', { content: 'a', lastSavedContent: '', seedContent: 'a', hasEdited: true }, false],
    ['not edited, same as seeded', { content: 'a', lastSavedContent: '', seedContent: 'a', hasEdited: false }, true],
    ['not edited, seed unknown', { content: 'a', lastSavedContent: '', seedContent: '', hasEdited: false }, false],
    ['edited away from the last save', { content: 'b', lastSavedContent: 'a', seedContent: 'a', hasEdited: true }, false],
  ])('%s', (_label, input, skip) => {
    expect(shouldSkipExitSave(input)).toBe(skip);
  });
});
