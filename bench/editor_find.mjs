#!/usr/bin/env node
// Find in a large note, in headless Chromium with the product build against the stand-in server.
// A note of 1 MB of text (10,000 paragraphs) is opened and Ctrl+F pressed; then:
//   1. Search time: a term is typed into the find bar; from the end of its typing pause to the end
//      of the frame that shows the counter with every match, for a rare term and for a common one
//      (thousands of matches); target <= 100 ms.
//   2. Stepping: Enter in the find bar, from the key to the frame that shows the next match as the
//      active one; target <= 50 ms.
//   3. Typing in the note while the common term is highlighted (each edit searches again): median
//      and p99 from key to the end of the frame showing it, beside the same figures with the find
//      bar closed (the baseline); target p99 <= 16 ms.
// Frames are unthrottled (no vsync, no frame-rate limit), so a frame's time is the work it took.
//
// Needs `npm --prefix resources/server run build`; builds the web app into a temporary directory.
// Usage (inside the private network namespace): scripts/netns-run.sh node bench/editor_find.mjs
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { stopAfterMinutes } from './lib/options.mjs';
import { startServer as startBenchServer } from './lib/server.mjs';
import { bigText as bigTextOf, buildApp, ms, summary, typeWords, verdict } from './lib/editor.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const { chromium } = createRequire(join(root, 'tests', 'e2e', 'package.json'))('playwright-core');
const app = await import(pathToFileURL(join(root, 'tests', 'e2e', 'lib', 'notes-app.mjs')).href);

const PARAGRAPHS = 10_000;
const PARAGRAPH_CHARS = 100;
const SEARCH_TARGET_MS = 100;
const STEP_TARGET_MS = 50;
const TYPING_TARGET_MS = 16;
const KEYS = 120;
/** The find bar searches this long after the last key (FindBar's typing pause). */
const TYPING_PAUSE_MS = 120;
const BROWSER_ARGS = [...app.CHROMIUM_ARGS, '--disable-gpu-vsync', '--disable-frame-rate-limit'];
const EDITOR = '#tavrin-editor-content .ProseMirror';
const FIND_INPUT = '[data-testid="find-bar"] input';

const work = mkdtempSync(join(tmpdir(), 'tavrin-bench-find-'));
let serverProcess = null;
let browser = null;

stopAfterMinutes(8);

/** Paragraphs of plain words, the same every run; "latency" is common, "zephyr" rare. */
const bigText = (count) => bigTextOf(count, { chars: PARAGRAPH_CHARS, start: (p) => (p % 1000 === 0 ? `${p}. zephyr` : `${p}.`) });


/** In the page: the time from the last key until the end of the frame where the counter reads `want`. */
function timeCounter(want) {
  return new Promise((done, fail) => {
    const started = window.__lastKey;
    const look = () => {
      if (document.querySelector('[data-testid="find-counter"]')?.textContent === want) {
        setTimeout(() => done(performance.now() - started), 0);
        return;
      }
      if (performance.now() - started > 30_000) return fail(new Error(`counter never read ${want}`));
      requestAnimationFrame(look);
    };
    look();
  });
}

/** In the page: remembers each key's time; printable keys in the editor also get their latency to the frame after them. */
function recordKeys(editorSelector) {
  const editor = document.querySelector(editorSelector);
  window.__keys = [];
  document.addEventListener(
    'keydown',
    (event) => {
      window.__lastKey = event.timeStamp;
      if (event.key.length !== 1 || event.target !== editor) return;
      const length = editor.textContent.length;
      requestAnimationFrame(() => {
        const shown = editor.textContent.length > length;
        setTimeout(() => window.__keys.push({ ms: performance.now() - event.timeStamp, shown }), 0);
      });
    },
    true,
  );
}

async function run(origin) {
  const account = await app.createAccount(origin, 'bench');
  const paragraphs = bigText(PARAGRAPHS);
  const text = paragraphs.join('');
  const count = (term) => paragraphs.reduce((sum, p) => sum + p.split(term).length - 1, 0);
  const big = await app.createNote(origin, account, { title: 'one megabyte', content: app.envelope(paragraphs) });
  const { context, page } = await app.openApp(browser, origin, account, { viewport: { width: 1400, height: 1000 } });
  try {
    await app.openNote(page, big.id, { timeout: 60_000 });
    await page.waitForFunction((id) => window.__tavrinSnapshotContent?.(id)?.status === 'ok', big.id, { timeout: 60_000 });
    await page.waitForTimeout(2000);
    await page.evaluate(recordKeys, EDITOR);

    // Baseline: typing with the find bar closed.
    await page.locator(`${EDITOR} > p`).nth(5).click();
    await page.keyboard.press('End');
    const typedPlain = await typeWords(page, KEYS);
    const plain = await page.evaluate(() => window.__keys.splice(0));

    await page.keyboard.press('Control+f');
    await page.locator(FIND_INPUT).waitFor({ timeout: 5000 });
    await page.waitForFunction((sel) => document.activeElement === document.querySelector(sel), FIND_INPUT);
    const searches = [];
    for (const term of ['zephyr', 'latency']) {
      await page.locator(FIND_INPUT).fill('');
      await page.waitForTimeout(400);
      const matches = count(term);
      await page.keyboard.type(term, { delay: 30 });
      const took = await page.evaluate(timeCounter, `1/${matches}`);
      searches.push({ term, matches, ms: took - TYPING_PAUSE_MS });
    }
    const steps = [];
    for (let i = 0; i < 20; i += 1) {
      await page.keyboard.press('Enter');
      steps.push(await page.evaluate(timeCounter, `${i + 2}/${count('latency')}`));
      await page.waitForTimeout(100);
    }

    // Typing while "latency" is highlighted: every edit searches the note again.
    await page.locator(`${EDITOR} > p`).nth(5).click();
    await page.keyboard.press('End');
    await page.evaluate(() => window.__keys.splice(0));
    const typedFinding = await typeWords(page, KEYS);
    await page.waitForTimeout(500);
    const finding = await page.evaluate(() => window.__keys.splice(0));
    const highlighted = await page.evaluate((sel) => document.querySelectorAll(`${sel} .tavrin-find-highlight`).length, EDITOR);

    console.log(`note of ${(text.length / 1e6).toFixed(2)} MB of text (${PARAGRAPHS} paragraphs)`);
    for (const s of searches) {
      console.log(`  search for "${s.term}" (${s.matches} matches), after the typing pause: ${ms(s.ms)}   target <= ${SEARCH_TARGET_MS} ms: ${verdict(s.ms, SEARCH_TARGET_MS)}`);
    }
    const st = summary(steps);
    console.log(`  next match (Enter): median ${ms(st.median)}   worst ${ms(st.worst)}   target <= ${STEP_TARGET_MS} ms: ${verdict(st.worst, STEP_TARGET_MS)}`);
    for (const [what, keys, typed] of [['with the find bar closed (baseline)', plain, typedPlain], [`while ${highlighted} matches are highlighted`, finding, typedFinding]]) {
      const s = summary(keys.map((k) => k.ms));
      console.log(`  typing ${what}: median ${ms(s.median)}   p99 ${ms(s.p99)}   target p99 <= ${TYPING_TARGET_MS} ms: ${verdict(s.p99, TYPING_TARGET_MS)}   worst ${ms(s.worst)}   (${s.count} of ${typed} keys)`);
    }
    return searches.every((s) => Number.isFinite(s.ms)) && plain.length > 0 && finding.length > 0 && highlighted === count('latency');
  } finally {
    await context.close();
  }
}

try {
  const origin = await startBenchServer({ dataDir: join(work, 'data'), dist: await buildApp(join(work, 'app')), onSpawn: (proc) => (serverProcess = proc) });
  browser = await chromium.launch({ executablePath: app.CHROMIUM, args: BROWSER_ARGS });
  console.log(`find in a large note, headless Chromium ${await browser.version()}, unthrottled frames`);
  if (!(await run(origin))) {
    console.log('CHECK FAILED');
    process.exitCode = 1;
  }
} finally {
  await browser?.close();
  if (serverProcess && serverProcess.exitCode === null) {
    serverProcess.kill('SIGTERM');
    await new Promise((done) => serverProcess.once('exit', done));
  }
  rmSync(work, { recursive: true, force: true });
}
