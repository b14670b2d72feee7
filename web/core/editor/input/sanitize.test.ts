// @vitest-environment jsdom
// Hostile HTML from the clipboard: what the editor keeps after the paste transform and the schema
// parse. Each case names what must be gone and what text must stay.
import { Editor } from '@tiptap/core';
import { afterEach, describe, expect, it } from 'vitest';
import { documentExtensions } from '../../schema';
import { localImagePath } from '../nodes/local-images';
import { resetMediaLayers } from '../nodes/media';
import { countImages, isRichPaste, lengthPx, transformPastedHtml } from './paste-html';
import { addressScheme, cleanStyle, isSafeLinkHref, sanitizeHtml } from './sanitize';

const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

afterEach(() => resetMediaLayers());

/** The HTML as the editor ends up holding it (transform, then the note schema's parse). */
function pasteIntoDoc(html: string): { json: string; text: string; html: string } {
  const editor = new Editor({ extensions: documentExtensions({ mode: 'headless' }), content: transformPastedHtml(html) });
  const out = { json: JSON.stringify(editor.getJSON()), text: editor.state.doc.textContent, html: editor.getHTML() };
  editor.destroy();
  return out;
}

interface HostileCase {
  name: string;
  html: string;
  /** Text (lower case) that must not be in the cleaned HTML. */
  gone: string[];
  /** Text that must survive into the editor's document. */
  text?: string;
}

const HOSTILE: HostileCase[] = [
  { name: 'script element', html: '<p>kept words</p><script>window.__pwned = 1</script>', gone: ['<script', '__pwned'], text: 'kept words' },
  { name: 'script inside a paragraph', html: '<p>before<script>alert(1)</script>after</p>', gone: ['alert'], text: 'beforeafter' },
  { name: 'onerror image', html: '<p>hello</p><img src="x" onerror="alert(1)">', gone: ['onerror', 'alert'], text: 'hello' },
  { name: 'onerror on a remote image', html: '<img src="https://example.test/a.png" width="300" onerror="alert(1)"><p>t</p>', gone: ['onerror'], text: 't' },
  { name: 'event handler on a block', html: '<div onclick="alert(1)" onmouseover="x()">click text</div>', gone: ['onclick', 'onmouseover'], text: 'click text' },
  { name: 'javascript link', html: '<p><a href="javascript:alert(1)">link text</a></p>', gone: ['javascript:'], text: 'link text' },
  { name: 'javascript link with mixed case and a tab', html: '<p><a href=" JaVa&#9;ScRiPt:alert(1)">x</a></p>', gone: ['script:'], text: 'x' },
  { name: 'javascript link with an entity-encoded colon', html: '<p><a href="javascript&colon;alert(1)">x</a></p>', gone: ['alert'], text: 'x' },
  { name: 'vbscript link', html: '<p><a href="vbscript:msgbox(1)">v</a></p>', gone: ['vbscript'], text: 'v' },
  { name: 'data: HTML link', html: '<p><a href="data:text/html,<script>alert(1)</script>">d</a></p>', gone: ['data:text'], text: 'd' },
  { name: 'iframe, object, embed', html: '<iframe src="https://evil.test"></iframe><object data="x.swf"></object><embed src="x.swf"><p>body</p>', gone: ['iframe', 'object', 'embed', 'evil.test'], text: 'body' },
  { name: 'svg with onload', html: '<svg onload="alert(1)"><circle r="5"/></svg><p>s</p>', gone: ['svg', 'onload'], text: 's' },
  { name: 'svg style trick (parser differential)', html: '<p><svg><style><img src=x onerror=alert(1)></style></svg>z</p>', gone: ['onerror', 'alert'], text: 'z' },
  { name: 'noscript with an image', html: '<noscript><img src=x onerror=alert(1)></noscript><p>n</p>', gone: ['onerror'], text: 'n' },
  { name: 'meta refresh and base', html: '<meta http-equiv="refresh" content="0;url=https://evil.test"><base href="https://evil.test/"><p>m</p>', gone: ['refresh', 'evil.test'], text: 'm' },
  { name: 'form with an action', html: '<form action="https://evil.test"><input name="q"><button formaction="javascript:alert(1)">go</button></form><p>f</p>', gone: ['form', 'action', 'evil'], text: 'f' },
  { name: 'tracking pixel by attributes', html: '<p>mail</p><img src="https://track.test/open.gif?u=1" width="1" height="1">', gone: ['track.test'], text: 'mail' },
  { name: 'tracking pixel by style', html: '<p>mail</p><img src="https://track.test/p.gif" style="width:1px;height:1px">', gone: ['track.test'], text: 'mail' },
  { name: 'hidden remote image', html: '<p>mail</p><img src="https://track.test/p.gif" style="display:none">', gone: ['track.test'], text: 'mail' },
  { name: 'remote background in a style', html: '<p style="background:url(https://track.test/b.gif); color: red">styled</p>', gone: ['track.test', 'url('], text: 'styled' },
  { name: 'legacy background attribute', html: '<table background="https://track.test/t.gif"><tr><td bgcolor="#ffcc00">cell</td></tr></table>', gone: ['track.test'], text: 'cell' },
  { name: 'srcset with a remote candidate', html: `<img src="${PNG}" srcset="https://track.test/x.png 2x"><p>i</p>`, gone: ['track.test', 'srcset'], text: 'i' },
  { name: 'style element and comment', html: '<style>p{display:none}</style><!--[if gte mso 9]><xml>x</xml><![endif]--><p>office</p>', gone: ['<style', 'display:none', '<!--', 'mso'], text: 'office' },
  { name: 'foreign handle in data-ref', html: '<img data-ref="ref:abcdefgh" src="https://example.test/pic.png" width="200"><p>r</p>', gone: ['ref:abcdefgh'], text: 'r' },
  { name: 'attachment card with a script source', html: '<div data-attachment="true" src="javascript:alert(1)" name="x.bin"></div><p>a</p>', gone: ['javascript'], text: 'a' },
  { name: 'image with a script source', html: '<img src="javascript:alert(1)"><p>j</p>', gone: ['javascript'], text: 'j' },
];

describe('pasted HTML is cleaned', () => {
  it.each(HOSTILE.map((c) => [c.name, c] as const))('%s', (_name, c) => {
    const cleaned = transformPastedHtml(c.html).toLowerCase();
    for (const part of c.gone) expect(cleaned, `"${part}" in ${cleaned}`).not.toContain(part);
    const parsed = pasteIntoDoc(c.html);
    for (const part of c.gone) expect(parsed.html.toLowerCase()).not.toContain(part);
    if (c.text) expect(parsed.text).toContain(c.text);
  });

  it('keeps ordinary content: links, visible remote images, inline image data, colours, tables', () => {
    const html =
      '<h2>Title</h2><p>Read <a href="https://example.test/page">this</a> and <a href="mailto:a@example.test">mail</a>.</p>' +
      `<img src="https://example.test/photo.jpg" width="640"><img src="${PNG}">` +
      '<p><span style="color: #ff0000">red</span></p><table><tr><td>a</td><td>b</td></tr></table>';
    const parsed = pasteIntoDoc(html);
    expect(parsed.text).toContain('Title');
    expect(parsed.text).toContain('this');
    expect(parsed.json).toContain('https://example.test/page');
    expect(parsed.json).toContain('mailto:a@example.test');
    expect(parsed.json).toContain('https://example.test/photo.jpg');
    expect(parsed.json).toContain(PNG);
    expect(parsed.json).toContain('#ff0000');
    expect(parsed.json).toContain('"tableCell"');
  });

  it('parses only into an inert document: no image of the pasted HTML starts loading', () => {
    // jsdom does not fetch, so look at what would: elements made in the live document.
    const before = document.images.length;
    transformPastedHtml('<img src="https://example.test/a.png" width="50" onerror="window.__ran = 1">');
    sanitizeHtml('<img src="https://example.test/b.png" width="50">');
    expect(document.images.length).toBe(before);
    expect((window as { __ran?: number }).__ran).toBeUndefined();
  });
});

describe('address and style checks', () => {
  it.each([
    ['javascript:alert(1)', 'javascript:'],
    ['  JAVASCRIPT:x', 'javascript:'],
    ['java\nscript:x', 'javascript:'],
    ['\u0000javascript:x', 'javascript:'],
    ['https://a.test', 'https:'],
    ['/relative/path', null],
    ['#anchor', null],
  ] as const)('the scheme of %j is %s', (href, scheme) => {
    expect(addressScheme(href)).toBe(scheme);
  });

  it.each([
    ['https://a.test', true],
    ['mailto:x@a.test', true],
    ['#top', true],
    ['javascript:void(0)', false],
    ['data:text/html,x', false],
    ['vbscript:x', false],
    ['file:///etc/passwd', false],
  ] as const)('link %j may stay: %s', (href, ok) => {
    expect(isSafeLinkHref(href)).toBe(ok);
  });

  it('style cleaning drops fetching and positioning declarations, keeps the rest', () => {
    expect(cleanStyle('color: red; background-image: url(http://t.test/x); width: 10px')).toBe('color: red; width: 10px');
    expect(cleanStyle('background: u\\rl(http://t.test/x)')).toBe('');
    expect(cleanStyle('width: expression(alert(1))')).toBe('');
    expect(cleanStyle('position: fixed; top: 0')).toBe('top: 0');
  });
});

describe('rich paste detection and image counts', () => {
  it.each([
    ['<p>some text</p>', true],
    ['<table><tr><td></td></tr></table>', true],
    ['<ul><li></li></ul>', true],
    [`<img src="${PNG}">`, false],
    [`<meta charset="utf-8"><img src="${PNG}">&nbsp; <!-- c --><style>p{}</style>`, false],
    [`<img src="${PNG}"><img src="${PNG}">`, true],
    ['<script>x</script>', false],
    ['', false],
  ] as const)('%j is rich: %s', (html, rich) => {
    expect(isRichPaste(html)).toBe(rich);
  });

  it('counts images and those with a source (office pastes leave sources out)', () => {
    expect(countImages('<img width=3><IMG src="a.png"><img src="">')).toEqual({ images: 3, withSource: 1 });
    expect(countImages('<p>no images</p>')).toEqual({ images: 0, withSource: 0 });
  });
});

describe('office tables', () => {
  it('class colours become cell backgrounds, points become pixels, column widths fill the first row', () => {
    const html =
      '<style>td.xl65 { background: #FFC000; mso-pattern: auto; } .xl66 { text-align: center }</style>' +
      '<table><colgroup><col width="96"><col span="2" style="width:30pt"></colgroup>' +
      '<tr height="20pt" style="height:15pt"><td class="xl65">A</td><td class="xl66" style="text-align: right">B</td><td bgcolor="#00ff00"> </td></tr></table>';
    const doc = pasteIntoDoc(html).json;
    const json = JSON.parse(doc) as { content: [{ content: [{ attrs: Record<string, unknown>; content: { attrs: Record<string, unknown> }[] }] }] };
    const row = json.content[0].content[0];
    const [a, b, c] = row.content;
    expect(a?.attrs.bg).toBe('#ffc000');
    expect(a?.attrs.colwidth).toEqual([96]);
    expect(b?.attrs.colwidth).toEqual([40]);
    expect(c?.attrs.bg).toBe('#00ff00');
    // The inline style wins over the class rule.
    expect(b?.attrs.align).toBe('right');
    expect(row.attrs.height).toBe(20);
  });

  it.each([
    ['12pt', 16],
    ['40px', 40],
    ['40', 40],
    ['auto', null],
    [null, null],
  ] as const)('length %j is %s pixels', (value, px) => {
    expect(lengthPx(value)).toBe(px);
  });
});

describe('local file images', () => {
  it('a file URL with a drive letter and an encoded blank gets a handle for the decoded path', () => {
    const out = transformPastedHtml('<p>x</p><img src="file:///C:/My%20Pictures//shot.png" data-ref="ref:zzzzzzzz">');
    const handle = /src="(ref:[0-9a-z]{8})"/.exec(out)?.[1];
    expect(handle).toBeTruthy();
    expect(localImagePath(handle as string)).toBe('/C:/My Pictures/shot.png');
    expect(out).not.toContain('data-ref');
  });
});
