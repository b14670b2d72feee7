// @vitest-environment jsdom
import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { htmlToDoc } from '../../core/schema/headless';
import { md5Hex, parseEnex } from './enex';
import fixture from './fixtures/trip.enex?raw';

const PNG_BASE64 = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

const enex = (...notes: string[]) => `<?xml version="1.0" encoding="UTF-8"?>\n<en-export>${notes.join('')}</en-export>`;
const note = (content: string, title = 'T') => `<note><title>${title}</title><content><![CDATA[${content}]]></content></note>`;

describe('parseEnex on an exported file', () => {
  const [trip, untitled] = parseEnex(fixture, 'Untitled');

  it('reads every note, naming an untitled one with the given text', () => {
    expect(trip?.title).toBe('Trip plan');
    expect(untitled?.title).toBe('Untitled');
    expect(untitled?.content).toBe('<div>no title here</div>');
  });

  it('keeps text, lists and tables, and turns to-dos into task items and check boxes', () => {
    const html = trip?.content ?? '';
    expect(html).toContain('<div>Packing for <b>Lisbon</b> &amp; Porto</div>');
    expect(html).toContain('<ul><li>passport</li><li>charger</li></ul>');
    expect(html).toContain('<td>Lisbon</td>');
    const doc = htmlToDoc(html);
    const types = (doc.content ?? []).map((n) => n.type);
    expect(types).toContain('table');
    const tasks = (doc.content ?? []).find((n) => n.type === 'taskList');
    expect(tasks?.content?.map((item) => [item.attrs?.checked, item.content?.[0]?.content?.[0]?.text])).toEqual([
      [true, 'Book flights'],
      [false, 'Buy adapter'],
      [false, 'Print tickets'],
    ]);
    // A to-do in the middle of a line stays where it is, as an inline check box.
    const inline = JSON.stringify(doc).match(/"inlineCheckbox","attrs":\{"checked":(true|false)\}/);
    expect(inline?.[1]).toBe('true');
    expect(html).not.toMatch(/en-todo|en-media|en-note/);
  });

  it('puts the embedded picture where its en-media stood, matched by hash', () => {
    expect(trip?.content).toContain(`<div>Map: <img src="data:image/png;base64,${PNG_BASE64}" width="320"></div>`);
    const images = JSON.stringify(htmlToDoc(trip?.content ?? '')).match(/"type":"image"/g);
    expect(images).toHaveLength(1);
  });
});

describe('parseEnex on hostile files', () => {
  const laughs =
    '<!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol1 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">' +
    '<!ENTITY lol2 "&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;"><!ENTITY lol3 "&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;">]>';
  const refused: [string, string][] = [
    ['external entity in the file', `<?xml version="1.0"?><!DOCTYPE en-export [<!ENTITY xxe SYSTEM "file:///etc/passwd">]><en-export>${note('<en-note>&xxe;</en-note>', '&xxe;')}</en-export>`],
    ['billion laughs in the file', `<?xml version="1.0"?>${laughs}<en-export><note><title>&lol3;</title></note></en-export>`],
    ['entity without a document type', `<en-export><!ENTITY x "y"><note><title>a</title></note></en-export>`],
    ['undeclared entity reference', `<en-export><note><title>&xxe;</title></note></en-export>`],
    ['not XML at all', 'this is not an export'],
    ['unclosed element', '<en-export><note><title>a</title>'],
  ];
  it.each(refused)('refuses %s', (_name, text) => {
    expect(() => parseEnex(text, 'Untitled')).toThrow();
  });

  const cleaned: [string, string, RegExp[], RegExp[]][] = [
    ['script element', '<en-note><div>keep</div><script>alert(1)</script></en-note>', [/<div>keep<\/div>/], [/script/i, /alert/]],
    ['onerror on an image', '<en-note><div>x<img src="x" onerror="alert(1)"></div></en-note>', [/<div>x<\/div>/], [/onerror/i, /alert/]],
    ['handler on a block', '<en-note><div onclick="steal()" onmouseover="steal()">hi</div></en-note>', [/<div>hi<\/div>/], [/steal/]],
    ['javascript: link', '<en-note><a href="javascript:alert(1)">go</a><a href=" jav&#x09;ascript:alert(2)">go2</a></en-note>', [/<a>go<\/a>/, /<a>go2<\/a>/], [/javascript/i, /alert/]],
    ['safe link kept', '<en-note><a href="https://example.com/x">site</a></en-note>', [/<a href="https:\/\/example.com\/x">site<\/a>/], []],
    ['iframe and svg', '<en-note><iframe src="https://evil"></iframe><svg onload="alert(1)"></svg>ok</en-note>', [/ok/], [/iframe|svg|onload/i]],
    ['entity declarations inside the content', `<?xml version="1.0"?>${laughs}<en-note>&lol3;<div>after</div></en-note>`, [/<div>after<\/div>/], [/(lol){10}/, /ENTITY|DOCTYPE/]],
    ['svg picture resource never inlined', '<en-note><en-media hash="00" type="image/svg+xml"/>text</en-note>', [/text/], [/<img/, /en-media/]],
  ];
  it.each(cleaned)('cleans %s', (_name, content, present, absent) => {
    const [parsed] = parseEnex(enex(note(content)), 'Untitled');
    const html = parsed?.content ?? '';
    for (const pattern of present) expect(html).toMatch(pattern);
    for (const pattern of absent) expect(html).not.toMatch(pattern);
  });

  it('does not inline a resource whose picture type is svg even when the hash matches', () => {
    const svg = '<svg xmlns="http://www.w3.org/2000/svg" onload="alert(1)"/>';
    const hash = createHash('md5').update(svg).digest('hex');
    const text = `<en-export><note><title>s</title><content><![CDATA[<en-note><en-media hash="${hash}" type="image/svg+xml"/>after</en-note>]]></content><resource><data encoding="base64">${Buffer.from(svg).toString('base64')}</data><mime>image/svg+xml</mime></resource></note></en-export>`;
    const html = parseEnex(text, 'Untitled')[0]?.content ?? '';
    expect(html).toBe('[image/svg+xml]after');
  });

  it('names a file it cannot show inline instead of dropping it silently', () => {
    const pdf = '%PDF-1.7 <script>';
    const hash = createHash('md5').update(pdf).digest('hex');
    const text = `<en-export><note><title>p</title><content><![CDATA[<en-note><div><en-media hash="${hash}" type="application/pdf"/></div></en-note>]]></content><resource><data encoding="base64">${Buffer.from(pdf).toString('base64')}</data><mime>application/pdf</mime><resource-attributes><file-name>&lt;b&gt;report.pdf</file-name></resource-attributes></resource></note></en-export>`;
    expect(parseEnex(text, 'Untitled')[0]?.content).toBe('<div>[&lt;b&gt;report.pdf]</div>');
  });

  it('a note without content becomes an empty body, not an error', () => {
    expect(parseEnex(enex('<note><title>empty</title></note>'), 'Untitled')).toEqual([{ title: 'empty', content: '' }]);
  });
});

describe('md5Hex', () => {
  it.each([0, 1, 55, 56, 63, 64, 65, 1000])('matches the reference digest for %i bytes', (size) => {
    const bytes = Uint8Array.from({ length: size }, (_, i) => (i * 31 + 7) & 0xff);
    expect(md5Hex(bytes)).toBe(createHash('md5').update(bytes).digest('hex'));
  });
});
