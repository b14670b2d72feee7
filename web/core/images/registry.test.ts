// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest';
import type { DocNode } from '../content/doc';
import {
  INLINE_IMAGE_REGISTRY_CAP,
  bindInlineImageData,
  collapseInlineImages,
  collapseInlineImagesInHtml,
  expandInlineImages,
  expandInlineImagesInHtml,
  inlineImageRegistryStats,
  inlineImageSrcForDisplay,
  isInlineImageRef,
  registerInlineImage,
  resetInlineImageRegistry,
  resolveInlineImage,
} from './registry';

const dataUrl = (length: number, fill = 'A'): string => {
  const head = 'data:image/png;base64,';
  return head + fill.repeat(length - head.length);
};
const image = (src: string): DocNode => ({ type: 'image', attrs: { src, alt: 'x' } });
const doc = (...content: DocNode[]): DocNode => ({ type: 'doc', content });

beforeEach(() => resetInlineImageRegistry());

describe('inline image registry', () => {
  it('gives the same data the same handle, and other sources back unchanged', () => {
    const data = dataUrl(1000);
    const handle = registerInlineImage(data);
    expect(handle).toMatch(/^ref:[0-9a-z]{8}$/);
    expect(registerInlineImage(data)).toBe(handle);
    expect(registerInlineImage(dataUrl(1000, 'B'))).not.toBe(handle);
    expect(inlineImageRegistryStats()).toEqual({ total: 2000, count: 2 });
    for (const other of ['attachment:a_1', 'https://x/y.png', 'ref:abc', '']) expect(registerInlineImage(other)).toBe(other);
    expect(resolveInlineImage(handle)).toBe(data);
    expect(resolveInlineImage('ref:unknown')).toBeNull();
    expect([isInlineImageRef(handle), isInlineImageRef('attachment:x'), isInlineImageRef(undefined)]).toEqual([true, false, false]);
    expect([inlineImageSrcForDisplay(handle), inlineImageSrcForDisplay('ref:gone'), inlineImageSrcForDisplay('https://x')]).toEqual([data, '', 'https://x']);
  });

  it('evicts the least recently used data beyond 200 Mi characters, down to 80 %', () => {
    const size = 70 * 1024 * 1024;
    const first = registerInlineImage(dataUrl(size, 'A'));
    const second = registerInlineImage(dataUrl(size, 'B'));
    resolveInlineImage(first); // the first is used again: the second is now the oldest
    const third = registerInlineImage(dataUrl(size, 'C'));
    expect(resolveInlineImage(second)).toBeNull();
    expect(resolveInlineImage(first)).not.toBeNull();
    expect(resolveInlineImage(third)).not.toBeNull();
    expect(inlineImageRegistryStats().total).toBeLessThanOrEqual(INLINE_IMAGE_REGISTRY_CAP * 0.8);
    // The evicted data gets a new handle when it comes again.
    expect(registerInlineImage(dataUrl(size, 'B'))).not.toBe(second);
  });

  it('binds data to a handle, keeping totals right when it changes', () => {
    bindInlineImageData('ref:bound001', dataUrl(500));
    bindInlineImageData('ref:bound001', dataUrl(800, 'Z'));
    expect(inlineImageRegistryStats()).toEqual({ total: 800, count: 1 });
    expect(resolveInlineImage('ref:bound001')).toBe(dataUrl(800, 'Z'));
    expect(registerInlineImage(dataUrl(800, 'Z'))).toBe('ref:bound001');
  });

  it('collapses document images of 50,000 characters and more, in place', () => {
    const small = dataUrl(40_000);
    const large = dataUrl(60_000);
    const edge = dataUrl(50_000, 'E');
    const tree = doc(image(small), { type: 'table', content: [{ type: 'tableRow', content: [{ type: 'tableCell', content: [image(large)] }] }] }, image(edge), image('attachment:a_x'));
    expect(collapseInlineImages(tree)).toBe(tree);
    const sources: unknown[] = [];
    const visit = (n: DocNode): void => {
      if (n.type === 'image') sources.push(n.attrs?.src);
      n.content?.forEach(visit);
    };
    visit(tree);
    expect(sources[0]).toBe(small);
    expect(isInlineImageRef(sources[1])).toBe(true);
    expect(isInlineImageRef(sources[2])).toBe(true);
    expect(sources[3]).toBe('attachment:a_x');
    const expanded = expandInlineImages(doc(image(sources[1] as string), image('ref:unknown1')));
    expect(expanded.content!.map((n) => n.attrs?.src)).toEqual([large, 'ref:unknown1']);
    expect(sources[1]).not.toBe(large); // the copy is expanded, the original keeps its handle
  });

  it('collapses and expands HTML sources', () => {
    const large = dataUrl(60_000);
    const html = `<p>a</p><img src="${large}"><img src='${large}' alt="b"><img src="${dataUrl(100)}">`;
    const collapsed = collapseInlineImagesInHtml(html);
    const handle = registerInlineImage(large);
    expect(collapsed).toBe(`<p>a</p><img src="${handle}"><img src="${handle}" alt="b"><img src="${dataUrl(100)}">`);
    expect(expandInlineImagesInHtml(collapsed)).toBe(`<p>a</p><img src="${large}"><img src="${large}" alt="b"><img src="${dataUrl(100)}">`);
    expect(expandInlineImagesInHtml('<img src="ref:nothere">')).toBe('<img src="ref:nothere">');
  });

  it('escapes data put into HTML attributes', () => {
    bindInlineImageData('ref:quoted01', 'data:image/svg+xml,<svg a="1&2">');
    expect(expandInlineImagesInHtml(`<img src='ref:quoted01'>`)).toBe('<img src="data:image/svg+xml,&lt;svg a=&quot;1&amp;2&quot;>">');
  });

  it('fills images that carry their handle in data-ref', () => {
    const large = dataUrl(60_000);
    const handle = registerInlineImage(large);
    const out = expandInlineImagesInHtml(`<p>x</p><img src="" data-ref="${handle}" data-size="medium"><img data-ref="ref:unknown1">`);
    const parsed = new DOMParser().parseFromString(out, 'text/html');
    const [known, unknown] = Array.from(parsed.querySelectorAll('img'));
    expect([known!.getAttribute('src'), known!.hasAttribute('data-ref'), known!.getAttribute('data-size')]).toEqual([large, false, 'medium']);
    expect(unknown!.getAttribute('data-ref')).toBe('ref:unknown1');
  });
});
