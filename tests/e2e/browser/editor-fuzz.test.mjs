// Seeded fuzz of the note editor in two browser windows of one user (product build, headless
// Chromium, stand-in server). Without co-editing the windows type, save, reload and go offline in
// random order while the server is stopped and started at random points; once everything is back
// both windows show the same document and every edit a window acknowledged is on the server: in
// the note, in a conflicted copy or in a version. With co-editing, both windows type into one
// note at once (through an offline spell and a server restart) and end with identical documents.
// Reproduce a run with EDITOR_FUZZ_SEED=<seed> (EDITOR_FUZZ_STEPS changes the length).
// EDITOR_FUZZ_FILLER=<paragraphs> ends every note with that many paragraphs of 100 characters
// that the windows do not type into (10000 makes a 1 MB note).
// Needs `npm --prefix web run build` and `npm --prefix resources/server run build` beforehand.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import {
  contentKept,
  createAccount,
  createNote,
  editorBlocks,
  envelope,
  flushSave,
  lastSave,
  openApp,
  openNote,
  reopen,
  storedCopies,
  storedParagraphs,
  serverNote,
  startServerAndBrowser,
  waitFor,
} from '../lib/notes-app.mjs';
import { REPO_ROOT } from '../lib/server.mjs';

const SEEDS = process.env.EDITOR_FUZZ_SEED ? [Number(process.env.EDITOR_FUZZ_SEED)] : [7, 20260];
const STEPS = Number(process.env.EDITOR_FUZZ_STEPS ?? 36);
const FILLER = Array.from({ length: Number(process.env.EDITOR_FUZZ_FILLER ?? 0) }, (_, i) => `${i}. ${'filler words '.repeat(8)}`.slice(0, 100));
/** A save, reload or merge that takes longer than this is a hang, not slowness. */
const ACTION_LIMIT_MS = 30_000;
const EDITOR = '#tavrin-editor-content .ProseMirror';

const en = (ns) => JSON.parse(readFileSync(join(REPO_ROOT, 'web', 'core', 'i18n', 'locales', 'en-US', `${ns}.json`), 'utf8'));
const conflictText = en('conflict');
const appText = en('app');

let server;
let serverDown = false;
let browser;
let stop;

before(async () => {
  ({ server, browser, stop } = await startServerAndBrowser());
});

after(() => stop?.());

function rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function bounded(work, what) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} did not finish within ${ACTION_LIMIT_MS} ms`)), ACTION_LIMIT_MS);
  });
  return Promise.race([work, limit]).finally(() => clearTimeout(timer));
}

async function stopServer() {
  if (serverDown) return;
  await server.pause();
  serverDown = true;
}

async function startServerAgain() {
  if (!serverDown) return;
  await server.resume();
  serverDown = false;
}

/** Types a token as a new paragraph after a random block (the windows do not always append). */
async function typeToken(page, token, random) {
  const blocks = (await editorBlocks(page)) ?? [];
  await page.locator(EDITOR).click();
  await page.keyboard.press('Control+Home');
  const after = Math.floor(random() * Math.max(1, blocks.length - FILLER.length));
  for (let i = 0; i < after; i += 1) await page.keyboard.press('ArrowDown');
  await page.keyboard.press('End');
  await page.keyboard.press('Enter');
  await page.keyboard.type(token);
}

const saveState = (page) => page.getByTestId('save-status').getAttribute('data-state');

/**
 * Opens the merge dialog of a window in conflict and keeps both sides of every change. Returns what
 * the dialog showed ("merged", or the kind of notice when there was nothing to merge here).
 */
async function resolveConflict(page) {
  await page.getByTestId('save-status').click();
  const dialog = page.getByRole('dialog');
  await dialog.waitFor();
  const shown = await waitFor(
    async () => {
      if ((await dialog.getByTestId('merge-compare').count()) > 0) return 'compare';
      for (const kind of ['already-resolved', 'elsewhere', 'version-gone', 'unsupported', 'error']) {
        if ((await dialog.getByTestId(`merge-${kind}`).count()) > 0) return kind;
      }
      return null;
    },
    { timeout: 15_000, message: 'the merge dialog' },
  );
  if (shown === 'compare') {
    const changes = dialog.getByTestId('merge-change');
    for (let i = 0; i < (await changes.count()); i += 1) {
      const both = changes.nth(i).getByRole('button', { name: conflictText.takeBoth });
      if (await both.isEnabled()) await both.click();
      else await changes.nth(i).getByRole('button', { name: conflictText.takeRight }).click();
    }
    await dialog.getByTestId('merge-submit').click();
    const closed = await dialog.waitFor({ state: 'detached', timeout: 15_000 }).then(() => true, () => false);
    if (closed) return 'merged';
  }
  if ((await dialog.count()) > 0) await dialog.getByRole('button', { name: appText.cancel }).click();
  await dialog.waitFor({ state: 'detached' });
  return shown;
}

/** One window: a browser profile (its own device) with the note open. */
async function openWindow(account, noteId, name, options) {
  const app = await openApp(browser, server.origin, account, options);
  await openNote(app.page, noteId);
  return { name, ...app, offline: false };
}

async function runOfflineFuzz(seed, steps) {
  const random = rng(seed);
  const pick = (items) => items[Math.floor(random() * items.length)];
  const log = [];
  const account = await createAccount(server.origin, `fuzz${seed}`);
  const note = await createNote(server.origin, account, { title: `fuzz ${seed}`, content: envelope(['base', ...FILLER]) });
  const windows = [await openWindow(account, note.id, 'A', { pageFromDisk: true }), await openWindow(account, note.id, 'B', { pageFromDisk: true })];
  const typed = new Map(); // token → window name
  const acked = new Set();
  let downFor = 0;

  const mayMerge = async (w) => !serverDown && !w.offline && (await saveState(w.page)) === 'conflict';

  /** Tokens of this window in its editor when a save status says the content was kept. */
  const acknowledge = async (w, status) => {
    if (!contentKept(status)) return;
    const shown = ((await editorBlocks(w.page)) ?? []).join('\n');
    for (const [token, owner] of typed) if (owner === w.name && shown.includes(token)) acked.add(token);
  };

  try {
    for (let step = 0; step < steps; step += 1) {
      const w = pick(windows);
      const roll = random();
      let event;
      if (serverDown && ++downFor > 4) {
        await startServerAgain();
        event = 'server up (outage ends)';
      } else if (roll < 0.4) {
        const token = `${w.name}${seed}x${step}`;
        await typeToken(w.page, token, random);
        typed.set(token, w.name);
        event = `${w.name} types ${token}`;
      } else if (roll < 0.58 || (roll >= 0.88 && roll < 0.95 && !(await mayMerge(w)))) {
        const status = await bounded(flushSave(w.page), `${w.name}'s save`);
        await acknowledge(w, status);
        event = `${w.name} saves: ${status?.state}`;
      } else if (roll < 0.68) {
        w.offline = !w.offline;
        await w.context.setOffline(w.offline);
        event = `${w.name} ${w.offline ? 'offline' : 'online'}`;
      } else if (roll < 0.77) {
        if (serverDown) {
          await startServerAgain();
          event = 'server up';
        } else {
          await stopServer();
          downFor = 0;
          if (random() < 0.5) {
            await startServerAgain();
            event = 'server restarted';
          } else {
            event = 'server down';
          }
        }
      } else if (roll < 0.88) {
        await bounded(reopen(w.page, note.id), `${w.name}'s reload`);
        event = `${w.name} reloads`;
      } else if (roll < 0.95) {
        event = `${w.name} merges: ${await bounded(resolveConflict(w.page), `${w.name}'s merge`)}`;
      } else {
        // Autosave instead of the manual save.
        await w.page.waitForTimeout(5600);
        const status = await lastSave(w.page);
        await acknowledge(w, status);
        event = `${w.name} waits for autosave: ${status?.state}`;
      }
      log.push(`${step} ${event}`);
    }

    // Everything back: server up, windows online; each window merges what is its to merge.
    await startServerAgain();
    for (const w of windows) {
      if (w.offline) await w.context.setOffline(false);
      w.offline = false;
    }
    let agreed = false;
    for (let round = 0; round < 6 && !agreed; round += 1) {
      for (const w of windows) {
        await bounded(reopen(w.page, note.id), `${w.name}'s reload`);
        await w.page.getByTestId('offline-banner').waitFor({ state: 'detached', timeout: 25_000 });
        await w.page.locator('[data-testid="pending-sync-running"], [data-testid="pending-sync-retry"]').first().waitFor({ state: 'detached', timeout: 25_000 });
        // The open note is checked for a recorded conflict shortly after it opens.
        await w.page.waitForTimeout(1000);
        if ((await saveState(w.page)) === 'conflict') log.push(`settle ${round}: ${w.name} merges: ${await bounded(resolveConflict(w.page), `${w.name}'s merge`)}`);
        const status = await bounded(flushSave(w.page), `${w.name}'s save`);
        log.push(`settle ${round}: ${w.name} saves: ${status?.state}`);
      }
      const head = storedParagraphs((await serverNote(server.origin, account, note.id)).content);
      const shown = [];
      for (const w of windows) {
        await bounded(reopen(w.page, note.id), `${w.name}'s reload`);
        await w.page.waitForTimeout(1000);
        shown.push({ blocks: await editorBlocks(w.page), state: await saveState(w.page) });
      }
      agreed = shown.every((s) => JSON.stringify(s.blocks) === JSON.stringify(head) && s.state !== 'conflict');
      if (!agreed) log.push(`settle ${round}: not yet: ${JSON.stringify({ head, shown })}`);
    }

    const copies = await storedCopies(server.origin, account, note.id);
    const inHead = [...acked].filter((t) => copies.head.some((p) => p.includes(t)));
    const inVersions = [...acked].filter((t) => !inHead.includes(t) && copies.versions.some((v) => v.paragraphs.some((p) => p.includes(t))));
    const missing = [...acked].filter((t) => !inHead.includes(t) && !inVersions.includes(t));
    const unackedLost = [...typed.keys()].filter((t) => !acked.has(t) && !copies.head.some((p) => p.includes(t)) && !copies.versions.some((v) => v.paragraphs.some((p) => p.includes(t))));
    const count = (pattern) => log.filter((line) => pattern.test(line)).length;
    const events = `${count(/saves: conflict/)} saves refused as conflicts, ${count(/merges: merged/)} merges, ${count(/server (down|restarted)/)} server stops, ${count(/reloads/)} reloads, ${count(/ offline$/)} offline spells`;
    const summary = `${events}; ${typed.size} typed, ${acked.size} acknowledged: ${inHead.length} in the note, ${inVersions.length} only in versions (${copies.versions.length} versions); ${unackedLost.length} unacknowledged not kept`;
    if (!agreed || missing.length > 0) console.error(`[editor fuzz] seed ${seed}\n${log.join('\n')}\nmissing: ${missing.join(', ')}`);
    assert.ok(agreed, `seed ${seed}: the windows and the server did not agree`);
    const [a, b] = [await editorBlocks(windows[0].page), await editorBlocks(windows[1].page)];
    assert.deepEqual(a, b);
    assert.deepEqual(a, copies.head);
    assert.deepEqual(missing, [], `seed ${seed}: acknowledged edits lost`);
    for (const w of windows) assert.deepEqual(w.problems, [], `${w.name}'s page failed`);
    return summary;
  } finally {
    await startServerAgain();
    for (const w of windows) await w.context.close();
  }
}

for (const seed of SEEDS) {
  test(`co-editing off, seed ${seed}: offline and online edits, reloads and server restarts end in one document with every acknowledged edit`, async () => {
    const summary = await runOfflineFuzz(seed, STEPS);
    console.log(`[editor fuzz] seed ${seed}: ${summary}`);
  });
}

/** How often each character occurs in a text. */
function letterCounts(text) {
  const counts = new Map();
  for (const c of text) counts.set(c, (counts.get(c) ?? 0) + 1);
  return counts;
}

/** Characters of `expected` that `actual` lacks, and characters it has beyond them. */
function letterDifference(expected, actual) {
  const want = letterCounts(expected);
  const have = letterCounts(actual);
  const lost = [];
  const extra = [];
  for (const c of new Set([...want.keys(), ...have.keys()])) {
    const d = (have.get(c) ?? 0) - (want.get(c) ?? 0);
    for (let i = 0; i < Math.abs(d); i += 1) (d < 0 ? lost : extra).push(c);
  }
  return { lost: lost.join(''), extra: extra.join('') };
}

/** Types a token at a random place of a random block; with `splitChance`, then splits the block there. */
async function typeAtRandomPlace(page, token, random, splitChance) {
  const blocks = (await editorBlocks(page)) ?? [];
  await page.locator(EDITOR).click();
  await page.keyboard.press('Control+Home');
  const block = Math.floor(random() * Math.max(1, blocks.length - FILLER.length));
  for (let i = 0; i < block; i += 1) await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Home');
  const offset = Math.floor(random() * ((blocks[block] ?? '').length + 1));
  for (let i = 0; i < offset; i += 1) await page.keyboard.press('ArrowRight');
  await page.keyboard.type(` ${token} `);
  if (random() < splitChance) await page.keyboard.press('Enter');
}

// Keys typed at one place at the same time interleave, so tokens need not stay whole; what is
// checked is that no typed character is lost. Typing alone must also add none. A block split apart
// by both windows while they are cut off from each other holds the moved text twice afterwards
// (a split moves the text after the caret into a new block, and both moves survive the merge):
// that variant checks for losses only and reports the extra characters.
const CO_EDITING_CASES = [
  { name: 'typing', splitChance: 0, seed: SEEDS.at(-1), exact: true },
  { name: 'typing and splitting blocks', splitChance: 0.3, seed: SEEDS[0], exact: false },
];

for (const { name, splitChance, seed, exact } of CO_EDITING_CASES) {
  test(`co-editing on, seed ${seed}: two windows ${name} in one note at once end with identical documents`, async () => {
    const random = rng(seed);
    const account = await createAccount(server.origin, `cofuzz${seed}`);
    const stored = ['one', 'two', 'three', ...FILLER];
    const note = await createNote(server.origin, account, { title: `co ${seed}`, content: envelope(stored) });
    const windows = [await openWindow(account, note.id, 'A', { collab: true }), await openWindow(account, note.id, 'B', { collab: true })];
    const typedText = [];
    try {
      for (const w of windows) await w.page.locator('[data-testid="collab-badge"][data-status="connected"]').waitFor({ timeout: 10_000 });
      const rounds = 8;
      const outageAt = Math.floor(random() * rounds);
      const restartAt = Math.floor(random() * rounds);
      const offlineWindow = windows[Math.floor(random() * 2)];
      // Each window's plan is drawn up front, so that the order of typing does not change it.
      const plans = windows.map((w) => Array.from({ length: rounds }, (_, i) => ({ token: `${w.name}${seed}c${i}`, random: rng(seed * 31 + i + (w.name === 'A' ? 0 : 1000)) })));
      for (let i = 0; i < rounds; i += 1) {
        if (i === outageAt) await offlineWindow.context.setOffline(true);
        if (i === outageAt + 2) await offlineWindow.context.setOffline(false);
        if (i === restartAt) {
          await server.pause();
          await server.resume();
        }
        await Promise.all(windows.map((w, n) => typeAtRandomPlace(w.page, plans[n][i].token, plans[n][i].random, splitChance)));
        for (const n of [0, 1]) typedText.push(` ${plans[n][i].token} `);
      }
      await offlineWindow.context.setOffline(false);
      const state = async () => ({
        blocks: await Promise.all(windows.map((w) => editorBlocks(w.page))),
        badges: await Promise.all(windows.map((w) => w.page.getByTestId('collab-badge').getAttribute('data-status'))),
      });
      const expected = [...stored, ...typedText].join('');
      const acceptable = ({ lost, extra }) => lost === '' && (!exact || extra === '');
      const same = await waitFor(
        async () => {
          const { blocks: [a, b] } = await state();
          return JSON.stringify(a) === JSON.stringify(b) && acceptable(letterDifference(expected, a.join(''))) ? a : null;
        },
        { timeout: 45_000, interval: 250, message: 'identical documents holding every typed key' },
      ).catch(async (error) => {
        const last = await state();
        const difference = letterDifference(expected, (last.blocks[0] ?? []).join(''));
        throw new Error(`${error.message}\noffline window ${offlineWindow.name} at ${outageAt}, restart at ${restartAt}; ${JSON.stringify(difference)}\n${JSON.stringify(last, null, 1)}`);
      });
      // The shared text is what gets saved.
      await Promise.all(windows.map((w) => bounded(flushSave(w.page), `${w.name}'s save`)));
      await waitFor(async () => JSON.stringify(storedParagraphs((await serverNote(server.origin, account, note.id)).content)) === JSON.stringify(same), {
        timeout: 20_000,
        message: 'the shared text on the server',
      });
      for (const w of windows) assert.deepEqual(w.problems, [], `${w.name}'s page failed`);
      const { extra } = letterDifference(expected, same.join(''));
      console.log(`[editor fuzz] co-editing seed ${seed} (${name}): ${typedText.length} tokens typed at once, ${same.length} blocks, identical in both windows and on the server; ${extra.length} characters held twice after concurrent splits`);
    } finally {
      for (const w of windows) await w.context.close();
    }
  });
}
