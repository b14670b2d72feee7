#!/usr/bin/env node
// A note with many pasted screenshots, in headless Chromium against the stand-in server:
//   1. 50 screenshot-like PNGs (1280x800: window bars, a sidebar, lines of small text, a photo-like
//      panel; a few hundred KB each) are pasted one by one between the paragraphs of a note, each
//      as a clipboard event carrying the image file, through the editor's own paste handling
//      (placeholder, shrinking, in-memory handle, upload before the save). Then the note as the
//      server stores it (GET /api/notes/<id>): its size, and a check that it holds no picture
//      bytes — every image's source is an attachment, no data URL, no in-memory handle.
//   2. Typing latency (key to the end of the next frame; median and p99) in that note after it is
//      opened again (its pictures downloaded from the server), and in a note of the same text
//      without pictures, typed at the top and at the end like a person (words with pauses). The
//      ratio of the p99s is printed beside the target (with pictures <= 1.2x without).
// Frames are unthrottled (no vsync), so a frame's time is the work it took. The machine's load is
// printed beside the figures: on a shared machine it tells how far they can be trusted.
//
// Needs `npm --prefix web run build` (web/dist) and `npm --prefix resources/server run build`.
// Usage (inside the private network namespace):
//   scripts/netns-run.sh node bench/editor_images.mjs [--images 50] [--keys 120] [--rounds 2]
//     [--dist other/web/dist] [--shot page.png]   (--shot: the page with the pictures, before typing)
// A baseline: --dist with an older web build.
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { loadavg, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { stopAfterMinutes } from './lib/options.mjs';
import { startServer } from './lib/server.mjs';
import { bigText, summary, typeWords } from './lib/editor.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const e2e = join(root, 'tests', 'e2e');
const { chromium } = createRequire(join(e2e, 'package.json'))('playwright-core');
const app = await import(pathToFileURL(join(e2e, 'lib', 'notes-app.mjs')).href);

const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
};
const IMAGES = Number(arg('images', 50));
const KEYS = Number(arg('keys', 120));
const ROUNDS = Number(arg('rounds', 2));
const SHOT = arg('shot', null);
const dist = resolve(arg('dist', join(root, 'web', 'dist')));
if (!(Number.isInteger(IMAGES) && IMAGES >= 1 && IMAGES <= 200) || !(Number.isInteger(KEYS) && KEYS >= 20 && KEYS <= 1000) || !(Number.isInteger(ROUNDS) && ROUNDS >= 1 && ROUNDS <= 5)) {
  console.error('--images must be 1..200, --keys 20..1000 and --rounds 1..5');
  process.exit(2);
}
const PARAGRAPHS_PER_IMAGE = 3;
const PARAGRAPH_CHARS = 100;
const RATIO_TARGET = 1.2;
const TYPING_TARGET_MS = 16;
const EDITOR = '#tavrin-editor-content .ProseMirror';
const JSON_PREFIX = '<!-- tavrin:json:';

stopAfterMinutes(10);

/** Paragraphs of plain words, the same every run. */
const SCREENSHOT_WORDS = ['screenshot', 'note', 'window', 'button', 'error', 'dialog', 'settings', 'menu', 'shows', 'after', 'click', 'the'];
const paragraphsOfText = (count) => bigText(count, { chars: PARAGRAPH_CHARS, words: SCREENSHOT_WORDS });

const f = (v) => v.toFixed(1);
const kb = (chars) => `${(chars / 1024).toFixed(1)} KB`;

/** The document inside stored content (null when the content is not in the app's JSON form). */
function storedDoc(content) {
  if (typeof content !== 'string' || !content.startsWith(JSON_PREFIX)) return null;
  const end = content.indexOf(' -->');
  return JSON.parse(Buffer.from(content.slice(JSON_PREFIX.length, end), 'base64').toString('utf8'));
}

function walk(node, visit) {
  visit(node);
  for (const child of node.content ?? []) walk(child, visit);
}

/** What the stored content holds: image sources by kind and any picture bytes or handles in it. */
function inspectStored(content) {
  const doc = storedDoc(content);
  const sources = [];
  if (doc) walk(doc, (node) => node.type === 'image' && sources.push(String(node.attrs?.src ?? '')));
  const decoded = doc ? JSON.stringify(doc) : '';
  const problems = [];
  for (const [where, text] of [['stored text', content], ['its document', decoded]]) {
    if (/data:image\//i.test(text)) problems.push(`a data URL in ${where}`);
    if (/["'(]ref:[a-z0-9]/i.test(text)) problems.push(`an in-memory handle in ${where}`);
  }
  const notAttachment = sources.filter((src) => !src.startsWith('attachment:'));
  if (notAttachment.length) problems.push(`${notAttachment.length} image sources that are not attachments (${notAttachment.slice(0, 3).map((s) => s.slice(0, 40)).join(', ')})`);
  return { doc, sources, attachments: sources.length - notAttachment.length, problems };
}

/** Stored content of a document, in the app's form: the document, then its readable text. */
function envelopeOf(doc) {
  const text = (doc.content ?? []).map((block) => {
    let t = '';
    walk(block, (n) => typeof n.text === 'string' && (t += n.text));
    return t;
  });
  return `${JSON_PREFIX}${Buffer.from(JSON.stringify(doc), 'utf8').toString('base64')} -->\n\n${text.join('\n\n')}`;
}

function withoutImages(node) {
  if (!node.content) return node;
  return { ...node, content: node.content.filter((child) => child.type !== 'image').map(withoutImages) };
}

function textOf(doc) {
  let t = '';
  walk(doc, (n) => typeof n.text === 'string' && (t += n.text));
  return t;
}

// ---- in the page ---------------------------------------------------------------------------

/** A screenshot-like PNG drawn on a canvas, the same for the same seed. */
async function screenshotPng(seed) {
  let s = seed * 2654435761 >>> 0 || 1;
  const rnd = () => {
    s ^= s << 13; s >>>= 0;
    s ^= s >>> 17;
    s ^= s << 5; s >>>= 0;
    return s / 4294967296;
  };
  const W = 1280;
  const H = 800;
  const canvas = document.createElement('canvas');
  canvas.width = W;
  canvas.height = H;
  const g = canvas.getContext('2d');
  g.fillStyle = '#f6f7f9';
  g.fillRect(0, 0, W, H);
  // Title bar and toolbar.
  g.fillStyle = '#2b2f36';
  g.fillRect(0, 0, W, 32);
  g.fillStyle = '#e8eaed';
  g.fillRect(0, 32, W, 40);
  for (let x = 12; x < 600; x += 36) {
    g.fillStyle = `hsl(${Math.floor(rnd() * 360)}, 40%, 55%)`;
    g.fillRect(x, 42, 22, 22);
  }
  g.fillStyle = '#fff';
  g.font = '13px sans-serif';
  g.fillText(`Window ${seed} — Settings`, 16, 21);
  // Sidebar with entries.
  g.fillStyle = '#eceef1';
  g.fillRect(0, 72, 240, H - 72);
  g.fillStyle = '#333';
  const words = ['General', 'Network', 'Display', 'Accounts', 'Storage', 'Privacy', 'Sound', 'Devices', 'Updates', 'About', 'Keyboard', 'Printers'];
  for (let y = 100, i = 0; y < H; y += 26, i += 1) g.fillText(words[(i + seed) % words.length], 20, y);
  // Lines of small text, like a document or a log.
  const vocab = 'lorem ipsum server request failed timeout retry value config user path error warning info debug open close read write 200 404 500 0x1f3a ok'.split(' ');
  g.font = '12px monospace';
  for (let y = 96; y < H - 10; y += 16) {
    let x = 260;
    g.fillStyle = rnd() < 0.1 ? '#b00020' : rnd() < 0.2 ? '#1565c0' : '#222';
    while (x < 880) {
      const w = vocab[Math.floor(rnd() * vocab.length)];
      g.fillText(w, x, y);
      x += (w.length + 1) * 7.2;
    }
  }
  // A photo-like panel (noise over a gradient): what makes real screenshots weigh hundreds of KB.
  const px = 900;
  const py = 96;
  const pw = 320;
  const ph = 220;
  const image = g.createImageData(pw, ph);
  for (let y = 0; y < ph; y += 1) {
    for (let x = 0; x < pw; x += 1) {
      const o = (y * pw + x) * 4;
      const n = rnd() * 60;
      image.data[o] = (x / pw) * 180 + n;
      image.data[o + 1] = (y / ph) * 160 + n;
      image.data[o + 2] = 120 + n;
      image.data[o + 3] = 255;
    }
  }
  g.putImageData(image, px, py);
  // A chart.
  g.strokeStyle = '#1565c0';
  g.lineWidth = 2;
  g.beginPath();
  for (let x = 0; x < 360; x += 6) g.lineTo(px + x, 560 + Math.sin((x + seed * 10) / 30) * 40 + rnd() * 30);
  g.stroke();
  const blob = await new Promise((done) => canvas.toBlob(done, 'image/png'));
  return new File([blob], `Screenshot ${seed}.png`, { type: 'image/png' });
}

/**
 * Puts the caret at the end of the `index`-th paragraph and pastes a screenshot there as the
 * clipboard would; resolves with the PNG's size once the editor shows the picture.
 */
async function pasteScreenshot({ EDITOR, index, seed }) {
  const file = await window.__screenshotPng(seed);
  const editor = document.querySelector(EDITOR);
  const paragraphs = [...editor.querySelectorAll(':scope > p')].filter((p) => p.textContent !== '');
  const target = paragraphs[index];
  if (!target) throw new Error(`no paragraph ${index}`);
  const before = editor.querySelectorAll('.tavrin-image[data-image-state="shown"]').length;
  editor.focus();
  const text = target.lastChild;
  window.getSelection().collapse(text, text.nodeType === Node.TEXT_NODE ? text.length : text.childNodes.length);
  // The editor takes the new selection from the selection change event.
  await new Promise((r) => setTimeout(r, 30));
  const data = new DataTransfer();
  data.items.add(file);
  editor.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  const started = performance.now();
  for (;;) {
    const shown = editor.querySelectorAll('.tavrin-image[data-image-state="shown"]').length;
    if (shown > before && editor.querySelectorAll('.tavrin-image[data-image-state="processing"]').length === 0) break;
    if (performance.now() - started > 30_000) throw new Error('the pasted picture did not show within 30 s');
    await new Promise((r) => setTimeout(r, 20));
  }
  return file.size;
}

/** From now on, each printable key's time to the end of the frame after it. */
function recordKeyLatency(EDITOR) {
  const editor = document.querySelector(EDITOR);
  window.__keys = [];
  if (window.__keysRecording) return;
  window.__keysRecording = true;
  document.addEventListener(
    'keydown',
    (event) => {
      if (event.key.length !== 1) return;
      const length = editor.textContent.length;
      requestAnimationFrame(() => {
        const shown = editor.textContent.length > length;
        setTimeout(() => window.__keys.push({ ms: performance.now() - event.timeStamp, shown }), 0);
      });
    },
    true,
  );
}

// ---- in Node -------------------------------------------------------------------------------

/** Opens the note afresh (page reloaded) and waits for its pictures; then types at its top and its end. */
async function typingIn(page, noteId, images, shot = null) {
  await page.reload();
  await app.openNote(page, noteId, { timeout: 30_000 });
  await page.waitForFunction(
    ({ EDITOR, images }) => document.querySelectorAll(`${EDITOR} .tavrin-image[data-image-state="shown"]`).length >= images,
    { EDITOR, images },
    { timeout: 120_000 },
  );
  await page.waitForTimeout(2000);
  if (shot) await page.screenshot({ path: shot });
  await page.evaluate(recordKeyLatency, EDITOR);
  await page.locator(`${EDITOR} > p`).first().click();
  await page.keyboard.press('End');
  const typedTop = await typeWords(page, KEYS);
  const top = await page.evaluate(() => window.__keys.splice(0));
  await page.keyboard.press('Control+End');
  await page.waitForTimeout(1000);
  await page.evaluate(() => window.__keys.splice(0));
  const typedEnd = await typeWords(page, KEYS);
  await page.waitForTimeout(500);
  const end = await page.evaluate(() => window.__keys.splice(0));
  return { top, end, typed: typedTop + typedEnd };
}

/** Rounds pooled: median and p99 at the top, at the end and both. */
function pooled(runs) {
  const top = runs.flatMap((r) => r.top);
  const end = runs.flatMap((r) => r.end);
  return { top: summary(top.map((k) => k.ms)), end: summary(end.map((k) => k.ms)), all: summary([...top, ...end].map((k) => k.ms)), missed: [...top, ...end].filter((k) => !k.shown).length };
}

/** Top-level images with no text between them and the image before: the pastes did not land between paragraphs. */
function adjacentImages(doc) {
  let previousWasImage = false;
  let adjacent = 0;
  for (const block of doc.content ?? []) {
    if (block.type === 'image') {
      if (previousWasImage) adjacent += 1;
      previousWasImage = true;
    } else if (textOf(block) !== '') previousWasImage = false;
  }
  return adjacent;
}

let serverProcess = null;
let browser = null;
const work = mkdtempSync(join(tmpdir(), 'tavrin-bench-editor-images-'));
let failed = false;
const check = (ok, message) => {
  if (!ok) {
    failed = true;
    console.log(`  CHECK FAILED: ${message}`);
  }
};

try {
  if (!existsSync(join(dist, 'index.html'))) throw new Error(`missing ${dist}/index.html: run npm --prefix web run build first`);
  const loadBefore = loadavg()[0];
  const origin = await startServer({ dataDir: join(work, 'data'), dist, onSpawn: (proc) => (serverProcess = proc) });
  browser = await chromium.launch({ executablePath: app.CHROMIUM, args: [...app.CHROMIUM_ARGS, '--disable-gpu-vsync', '--disable-frame-rate-limit'] });
  const account = await app.createAccount(origin, 'shots');
  const paragraphs = paragraphsOfText(IMAGES * PARAGRAPHS_PER_IMAGE);
  const shots = await app.createNote(origin, account, { title: 'screenshots', content: app.envelope(paragraphs) });
  const other = await app.createNote(origin, account, { title: 'other', content: app.envelope(['other note']) });
  const { context, page, problems } = await app.openApp(browser, origin, account, { viewport: { width: 1400, height: 1000 } });
  try {
    await app.openNote(page, shots.id, { timeout: 30_000 });

    // 1. Paste the screenshots, from the last paragraph up, so that the paragraph numbers stay put.
    const pasteStarted = Date.now();
    let pngBytes = 0;
    await page.evaluate(`window.__screenshotPng = ${screenshotPng}`);
    for (let i = IMAGES - 1; i >= 0; i -= 1) {
      pngBytes += await page.evaluate(pasteScreenshot, { EDITOR, index: i * PARAGRAPHS_PER_IMAGE + 1, seed: i + 1 });
    }
    const pasteMs = Date.now() - pasteStarted;
    // The save uploads the pictures first; wait until the server holds the note with all of them.
    const saveStarted = Date.now();
    await page.evaluate(() => window.__tavrinFlushSave?.());
    let stored = null;
    let inspected = null;
    const settled = await app
      .waitFor(
        async () => {
          stored = await app.serverNote(origin, account, shots.id);
          inspected = inspectStored(stored.content);
          return inspected.sources.length >= IMAGES && inspected.problems.length === 0;
        },
        { timeout: 180_000, interval: 500, message: 'the note with every picture as an attachment on the server' },
      )
      .then(() => true)
      .catch((error) => {
        console.log(`  ${error.message.split('\n')[0]}`);
        return false;
      });
    const saveMs = Date.now() - saveStarted;
    const contentChars = stored?.content?.length ?? 0;
    const textOnlyChars = app.envelope(paragraphs).length;

    console.log(`note with ${IMAGES} pasted screenshots (1280x800 PNG, ${kb(pngBytes / IMAGES)} on average, ${(pngBytes / 1e6).toFixed(1)} MB in all) between ${paragraphs.length} paragraphs, headless Chromium ${browser.version()}`);
    console.log(`  machine load (1 min average) at the start: ${loadBefore.toFixed(1)}`);
    console.log(`  pasting all ${IMAGES} until each shows: ${(pasteMs / 1000).toFixed(1)} s (${f(pasteMs / IMAGES)} ms a picture)`);
    console.log(`  until the server held the note with every picture as an attachment: ${(saveMs / 1000).toFixed(1)} s${settled ? '' : ' (did not happen)'}`);
    console.log(`  stored content (GET /api/notes/<id>): ${kb(contentChars)}   the same text without pictures: ${kb(textOnlyChars)}   picture bytes in it: ${inspected?.problems.length ? 'YES' : 'none'}   (target: no picture bytes; ${inspected?.attachments ?? 0} of ${inspected?.sources.length ?? 0} image sources are attachments)`);
    check(settled, `the stored note did not settle: ${inspected ? (inspected.problems.join('; ') || `${inspected.sources.length} images of ${IMAGES}`) : 'nothing read'}`);
    check(inspected && inspected.sources.length === IMAGES, `${inspected?.sources.length ?? 0} images stored, ${IMAGES} pasted`);
    check(inspected && textOf(inspected.doc ?? {}) === paragraphs.join(''), 'the stored text differs from the text the note had');
    check(inspected?.doc && adjacentImages(inspected.doc) === 0, 'pictures stored next to each other, not between the paragraphs they were pasted after');

    if (inspected?.doc) {
      // 2. Typing: the same document without its pictures is the comparison.
      const plain = await app.createNote(origin, account, { title: 'same text, no pictures', content: envelopeOf(withoutImages(inspected.doc)) });
      await app.openNote(page, other.id, { timeout: 30_000 });
      // Rounds alternate between the two notes, so that a change in the machine's load falls on both.
      const runsWith = [];
      const runsWithout = [];
      for (let round = 0; round < ROUNDS; round += 1) {
        runsWith.push(await typingIn(page, shots.id, IMAGES, round === 0 ? SHOT : null));
        runsWithout.push(await typingIn(page, plain.id, 0));
      }
      const withShots = pooled(runsWith);
      const without = pooled(runsWithout);
      const loadAfter = loadavg()[0];
      const ratio = withShots.all.p99 / without.all.p99;
      const ratioMedian = withShots.all.median / without.all.median;
      console.log(`typing, key to the end of the next frame (ms), ${KEYS} keys at the top and ${KEYS} at the end in each of ${ROUNDS} rounds per note (alternating, note opened afresh each round), unthrottled frames`);
      console.log(`  ${''.padEnd(30)}${'with pictures'.padStart(15)}${'without'.padStart(12)}${'ratio'.padStart(9)}`);
      for (const [label, key] of [['at the top', 'top'], ['at the end', 'end'], ['both', 'all']]) {
        for (const stat of ['median', 'p99']) {
          const a = withShots[key][stat];
          const b = without[key][stat];
          const target = key === 'all' && stat === 'p99' ? `   target <= ${RATIO_TARGET}x: ${ratio <= RATIO_TARGET ? 'ok' : 'OVER TARGET'}   (and p99 <= ${TYPING_TARGET_MS} ms: ${a <= TYPING_TARGET_MS ? 'ok' : 'OVER'})` : '';
          console.log(`  ${`${label}: ${stat}`.padEnd(30)}${f(a).padStart(15)}${f(b).padStart(12)}${`${(a / b).toFixed(2)}x`.padStart(9)}${target}`);
        }
      }
      console.log(`  p99 ratio ${ratio.toFixed(2)}x (median ratio ${ratioMedian.toFixed(2)}x)   machine load (1 min average) start -> end: ${loadBefore.toFixed(1)} -> ${loadAfter.toFixed(1)}`);
      if (withShots.missed || without.missed) console.log(`  keys not yet shown in the frame after them: ${withShots.missed} with pictures, ${without.missed} without`);
      check(withShots.all.count > 0 && without.all.count > 0, 'no keys were recorded');
    }
    if (problems.length) console.log(`  script errors in the page: ${problems.slice(0, 5).join(' | ')}`);
  } finally {
    await context.close();
  }
} finally {
  await browser?.close();
  if (serverProcess && serverProcess.exitCode === null) {
    serverProcess.kill('SIGTERM');
    await new Promise((done) => serverProcess.once('exit', done));
  }
  rmSync(work, { recursive: true, force: true });
}
if (failed) process.exitCode = 1;
