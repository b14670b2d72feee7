#!/usr/bin/env node
// The note editor with large notes, in both engines side by side: headless Chromium (through
// its automation library) and the real desktop window (Qt WebEngine, software rendering under
// Xvfb, driven through its remote-debugging port, real keys through xdotool). Both run the same
// web build (web/dist, which the shell embeds) against a stand-in server.
//   - key to the end of the next frame (median, p99) in a note of 1 MB of text (10,000
//     paragraphs), typed at its top and at its end like a person (words with pauses);
//   - the split of each key's main-thread time into script, style, layout and paint (and the
//     raster work on other threads) from the engine's own trace, over a separate traced run;
//   - time to open the note (click on its row to the end of the frame showing its first and last
//     paragraphs): the first open, and again after another note;
//   - pasting 1 MB (10,000 paragraphs) as plain text and as HTML into a small note: time until
//     the last pasted paragraph shows, and the longest stretch in which the page could not answer
//     (gap between timer ticks);
//   - the same typing and open figures for a note of 10 KB, to show small notes did not get slower.
// Targets: typing p99 <= 16 ms headless, <= 33 ms in the real window (its frames wait for the
// display's tick); open <= 500 ms headless, <= 1 s real window; paste <= 1 s.
// Headless frames are unthrottled (no vsync); the real window's are not.
//
// Needs scripts/build.sh (web/dist, the server bundle and the shell). One real window at a time.
// Usage (inside the private network namespace):
//   scripts/netns-run.sh node bench/editor_engines.mjs [--only headless|shell] [--keys 120]
//     [--dist other/web/dist] [--trace-dir DIR] [--profile]
// A baseline: --dist with an older web build, TAVRIN_SHELL_BIN with an older shell.
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { loadavg, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { stopAfterMinutes } from './lib/options.mjs';
import { startServer as startBenchServer } from './lib/server.mjs';
import { bigText as bigTextOf, percentile } from './lib/editor.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const e2e = join(root, 'tests', 'e2e');
const { chromium } = createRequire(join(e2e, 'package.json'))('playwright-core');
const app = await import(pathToFileURL(join(e2e, 'lib', 'notes-app.mjs')).href);
const shellLib = await import(pathToFileURL(join(e2e, 'lib', 'shell.mjs')).href);
const x11 = await import(pathToFileURL(join(e2e, 'lib', 'x11.mjs')).href);

const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : fallback;
};
const ONLY = arg('only', 'both');
const TRACE_DIR = arg('trace-dir', null);
const PROFILE = process.argv.includes('--profile');
const KEYS = Number(arg('keys', 120));
const TRACED_KEYS = 40;
const BIG = 10_000;
const SMALL = 100;
const PARAGRAPH_CHARS = 100;
const EDITOR = '#tavrin-editor-content .ProseMirror';
// Another web build for the headless engine (a baseline); the shell's is its own (TAVRIN_SHELL_BIN).
const dist = resolve(arg('dist', join(root, 'web', 'dist')));
const TARGETS = {
  typing: { headless: 16, shell: 33 },
  open: { headless: 500, shell: 1000 },
  paste: { headless: 1000, shell: 1000 },
};

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
stopAfterMinutes(20);

const bigText = (count) => bigTextOf(count, { chars: PARAGRAPH_CHARS });

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return { median: percentile(sorted, 0.5), p99: percentile(sorted, 0.99), count: sorted.length };
}

// ---- in the page ---------------------------------------------------------------------------

/** Installed once per page: key timing, open timing, paste timing. */
function pageHelpers(EDITOR) {
  if (window.__bench) return true;
  const editor = () => document.querySelector(EDITOR);
  const nextFrameEnd = () => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
  const bench = {
    keys: [],
    recording: false,
    /** Each printable key: from its event time (and from when the page saw it) to the end of the next frame. */
    recordKeys() {
      if (bench.recording) return;
      bench.recording = true;
      document.addEventListener(
        'keydown',
        (event) => {
          if (event.key.length !== 1) return;
          const seen = performance.now();
          const stamp = event.timeStamp;
          requestAnimationFrame(() => setTimeout(() => {
            const now = performance.now();
            bench.keys.push({ fromEvent: now - stamp, fromSeen: now - seen });
          }, 0));
        },
        true,
      );
    },
    take: () => bench.keys.splice(0),
    async open({ id, first, last }) {
      const row = document.querySelector(`[data-note-id="${id}"]`);
      if (!row) throw new Error('no row for the note');
      const started = performance.now();
      row.click();
      for (;;) {
        await new Promise((r) => requestAnimationFrame(r));
        const e = editor();
        if (e && e.firstElementChild?.textContent === first && e.lastElementChild?.textContent === last) break;
        if (performance.now() - started > 60_000) throw new Error('the note did not show within 60 s');
      }
      await new Promise((r) => setTimeout(r, 0));
      return performance.now() - started;
    },
    async paste({ text, html, last }) {
      const e = editor();
      const data = new DataTransfer();
      if (html) data.setData('text/html', html);
      data.setData('text/plain', text);
      let beating = true;
      let lastBeat = performance.now();
      let longest = 0;
      const beat = () => {
        const now = performance.now();
        longest = Math.max(longest, now - lastBeat);
        lastBeat = now;
        if (beating) setTimeout(beat, 0);
      };
      setTimeout(beat, 0);
      const started = performance.now();
      e.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
      for (;;) {
        if (editor()?.lastElementChild?.textContent === last) break;
        if (performance.now() - started > 60_000) throw new Error('the paste did not show within 60 s');
        await new Promise((r) => requestAnimationFrame(r));
      }
      await nextFrameEnd();
      const took = performance.now() - started;
      beating = false;
      longest = Math.max(longest, performance.now() - lastBeat);
      return { took, longest, blocks: editor().querySelectorAll(':scope > :not(.ProseMirror-widget)').length };
    },
    /** Text length of the editor without other people's cursors. */
    chars: () => editor().textContent.length,
  };
  window.__bench = bench;
  return true;
}

const call = (fn, ...args) => `(${fn})(${args.map((a) => JSON.stringify(a)).join(',')})`;

// ---- trace ---------------------------------------------------------------------------------

const TRACE_CATEGORIES = ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'v8.execute', 'blink.user_timing'].join(',');
const KIND = {
  script: ['EventDispatch', 'FunctionCall', 'TimerFire', 'FireAnimationFrame', 'RunMicrotasks', 'EvaluateScript', 'V8.Execute', 'v8.callFunction', 'v8.run', 'MajorGC', 'MinorGC', 'V8.GCScavenger', 'V8.GCFinalizeMC', 'V8.GCIncrementalMarking', 'HandlePostMessage', 'XHRReadyStateChange', 'XHRLoad'],
  style: ['UpdateLayoutTree', 'RecalculateStyles', 'ParseAuthorStyleSheet', 'InvalidateLayout', 'ScheduleStyleRecalculation'],
  layout: ['Layout', 'HitTest'],
  // Among them the visibility checks of blocks that skip rendering while out of sight.
  intersections: ['IntersectionObserverController::computeIntersections'],
  paint: ['Paint', 'PrePaint', 'UpdateLayer', 'UpdateLayerTree', 'Layerize', 'CompositeLayers', 'PaintImage', 'Commit'],
};
const kindOf = new Map(Object.entries(KIND).flatMap(([kind, names]) => names.map((n) => [n, kind])));

async function traced(cdp, run) {
  const events = [];
  const offData = cdp.on('Tracing.dataCollected', (p) => events.push(...p.value));
  await cdp.send('Tracing.start', { categories: TRACE_CATEGORIES, transferMode: 'ReportEvents' });
  let result;
  try {
    result = await run();
  } finally {
    const complete = new Promise((done) => {
      const off = cdp.on('Tracing.tracingComplete', () => {
        off();
        done();
      });
    });
    await cdp.send('Tracing.end');
    await complete;
    offData();
  }
  return { result, events };
}

/** Self time per kind on the page's renderer main thread, and raster time in its process. */
function splitTrace(events) {
  const mains = new Set(events.filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`));
  const byThread = new Map();
  for (const e of events) {
    if (e.ph !== 'X' || typeof e.dur !== 'number') continue;
    const key = `${e.pid}:${e.tid}`;
    if (!mains.has(key)) continue;
    if (!byThread.has(key)) byThread.set(key, []);
    byThread.get(key).push(e);
  }
  // The page's renderer: the main thread that handled the keys.
  let main = null;
  let best = -1;
  for (const [key, list] of byThread) {
    const work = list.filter((e) => e.name === 'EventDispatch').length;
    if (work > best) {
      best = work;
      main = key;
    }
  }
  const totals = { script: 0, style: 0, layout: 0, intersections: 0, paint: 0, other: 0, raster: 0 };
  if (!main) return totals;
  const list = byThread.get(main).sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const stack = [];
  const close = (node) => {
    totals[node.kind] += Math.max(0, node.e.dur - node.children) / 1000;
  };
  for (const e of list) {
    while (stack.length && stack.at(-1).e.ts + stack.at(-1).e.dur <= e.ts) close(stack.pop());
    const parent = stack.at(-1);
    const kind = kindOf.get(e.name) ?? parent?.kind ?? 'other';
    if (parent) parent.children += e.dur;
    stack.push({ e, kind, children: 0 });
  }
  while (stack.length) close(stack.pop());
  const pid = main.split(':')[0];
  for (const e of events) if (e.ph === 'X' && String(e.pid) === pid && e.name === 'RasterTask') totals.raster += e.dur / 1000;
  return totals;
}

/** Functions by self time in a sampled profile (for finding where script time goes). */
function topFunctions(profile, count = 25) {
  const self = new Map();
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const dt = profile.timeDeltas ?? [];
  for (let i = 0; i < profile.samples.length; i += 1) {
    const node = byId.get(profile.samples[i]);
    const f = node.callFrame;
    const key = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}:${f.columnNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + (dt[i + 1] ?? 0) / 1000);
  }
  return [...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, count);
}

// ---- the two engines -----------------------------------------------------------------------

async function clickOn(driver, expression) {
  const box = await driver.evaluate(`(() => {
    const el = ${expression};
    if (!el) return null;
    el.scrollIntoView({ block: 'nearest' });
    const r = el.getBoundingClientRect();
    return { x: r.x + Math.min(r.width / 2, 40), y: r.y + r.height / 2 };
  })()`);
  if (!box) throw new Error(`nothing to click: ${expression}`);
  await driver.cdp.send('Input.dispatchMouseEvent', { type: 'mouseMoved', ...box });
  await driver.cdp.send('Input.dispatchMouseEvent', { type: 'mousePressed', ...box, button: 'left', buttons: 1, clickCount: 1 });
  await driver.cdp.send('Input.dispatchMouseEvent', { type: 'mouseReleased', ...box, button: 'left', buttons: 0, clickCount: 1 });
}

async function headlessEngine(work) {
  const stops = [];
  let serverProcess = null;
  const stop = async () => {
    for (const s of stops.reverse()) await s().catch(() => undefined);
  };
  try {
    const origin = await startBenchServer({ dataDir: join(work, 'data'), dist, onSpawn: (proc) => (serverProcess = proc) });
    stops.push(async () => {
      if (serverProcess.exitCode === null) {
        serverProcess.kill('SIGTERM');
        await new Promise((done) => serverProcess.once('exit', done));
      }
    });
    // Unthrottled frames: a frame's time is the work it took, not the display's tick.
    const browser = await chromium.launch({ executablePath: app.CHROMIUM, args: [...app.CHROMIUM_ARGS, '--disable-gpu-vsync', '--disable-frame-rate-limit'] });
    stops.push(() => browser.close());
    const account = await app.createAccount(origin, 'bench');
    const { page } = await app.openApp(browser, origin, account, { viewport: { width: 1400, height: 1000 } });
    const session = await page.context().newCDPSession(page);
    const cdp = {
      send: (method, params) => session.send(method, params),
      on: (event, fn) => {
        session.on(event, fn);
        return () => session.off(event, fn);
      },
    };
    return {
      name: `headless (Chromium ${browser.version().split('.')[0]})`,
      key: 'headless',
      cdp,
      evaluate: (expression) => page.evaluate(expression),
      reload: () => page.reload(),
      createNote: (options) => app.createNote(origin, account, options),
      typeWord: (word) => page.keyboard.type(word, { delay: 75 }),
      press: (key) => page.keyboard.press(key),
      stop,
    };
  } catch (error) {
    await stop();
    throw error;
  }
}

async function shellEngine() {
  const signedIn = await shellLib.launchSignedIn({ username: `bench_${Date.now().toString(36)}`, password: 'Bench-pass-1' });
  const { xvfb, xdotool, shell, page, windowId, apiBase } = signedIn;
  const stop = async () => {
    await page.close();
    await shell.stop();
    await xvfb.stop();
  };
  try {
    const token = await page.evaluate(`localStorage.getItem('tavrin_access_token')`);
    const notebooks = await app.apiCall(apiBase, 'GET', '/notebooks', undefined, token);
    const list = Array.isArray(notebooks) ? notebooks : (notebooks.items ?? notebooks.notebooks ?? []);
    if (!list.length) throw new Error('the signed-in account has no notebook');
    const account = { token, notebookId: String(list[0].id) };
    const keys = x11.windowKeys(() => ({ xdotool, windowId, page }));
    const version = await page.evaluate(`navigator.userAgent.match(/Chrome\\/([\\d.]+)/)?.[1] ?? '?'`);
    return {
      name: `real window (Chromium ${version.split('.')[0]})`,
      key: 'shell',
      cdp: page,
      evaluate: (expression) => page.evaluate(expression),
      reload: () => page.reload(60_000),
      createNote: (options) => app.createNote(apiBase, account, options),
      async typeWord(word) {
        xdotool('type', '--delay', '75', word);
      },
      press: (key) => keys.pressKeys(key.replace('Control', 'ctrl')),
      focus: () => keys.focusMain(),
      stop,
    };
  } catch (error) {
    await stop();
    throw error;
  }
}

// ---- the measurements ----------------------------------------------------------------------

async function typeWords(driver, count) {
  const words = ['quick', 'notes', 'stay', 'fast', 'while', 'typing', 'here'];
  let typed = 0;
  for (let i = 0; typed < count; i += 1) {
    const word = `${words[i % words.length]} `;
    await driver.typeWord(word);
    typed += word.length;
    await sleep(150);
  }
  // Keys still queued in the engine land before the figures are read.
  await sleep(1500);
  return typed;
}

/** The figures of key timings: from the event's own time when the engine gives a usable one. */
function keyFigures(keys) {
  const fromEvent = keys.every((k) => k.fromEvent >= 0 && k.fromEvent < 60_000);
  return { ...summary(keys.map((k) => (fromEvent ? k.fromEvent : k.fromSeen))), clock: fromEvent ? 'event' : 'seen' };
}

async function waitReady(driver, id) {
  for (let i = 0; i < 600; i += 1) {
    if (await driver.evaluate(`window.__tavrinSnapshotContent?.(${JSON.stringify(id)})?.status === 'ok'`)) return;
    await sleep(100);
  }
  throw new Error(`note ${id} not ready`);
}

async function noteFigures(driver, note, other, keysPerPlace) {
  const fig = {};
  await driver.evaluate(call(pageHelpers, EDITOR));
  fig.openCold = await driver.evaluate(call((n) => window.__bench.open(n), note));
  await sleep(1500);
  await driver.evaluate(call((n) => window.__bench.open(n), other));
  await sleep(1000);
  if (TRACE_DIR || PROFILE) {
    // The same open under the trace (and the script profiler): where an open's time goes.
    if (PROFILE) {
      await driver.cdp.send('Profiler.enable');
      await driver.cdp.send('Profiler.start');
    }
    const { result: openTraced, events: openEvents } = await traced(driver.cdp, () => driver.evaluate(call((n) => window.__bench.open(n), note)));
    fig.openTraced = openTraced;
    if (TRACE_DIR) writeFileSync(join(TRACE_DIR, `open-${driver.key}-${note.chars}.json`), JSON.stringify({ traceEvents: openEvents }));
    if (PROFILE) fig.openProfile = topFunctions((await driver.cdp.send('Profiler.stop')).profile);
    await waitReady(driver, note.id);
    await sleep(1500);
    await driver.evaluate(call((n) => window.__bench.open(n), other));
    await sleep(1000);
  }
  fig.openWarm = await driver.evaluate(call((n) => window.__bench.open(n), note));
  await waitReady(driver, note.id);
  await sleep(2000);

  await driver.evaluate(`window.__bench.recordKeys(), true`);
  await clickOn(driver, `document.querySelector(${JSON.stringify(`${EDITOR} > p`)})`);
  await driver.focus?.();
  await driver.press('End');
  await sleep(300);
  await driver.evaluate('window.__bench.take(), true');
  const typedTop = await typeWords(driver, keysPerPlace);
  fig.top = keyFigures(await driver.evaluate('window.__bench.take()'));
  await driver.press('Control+End');
  await sleep(1000);
  await driver.evaluate('window.__bench.take(), true');
  const typedEnd = await typeWords(driver, keysPerPlace);
  fig.end = keyFigures(await driver.evaluate('window.__bench.take()'));

  // A separate run under the engine's trace, at the top again.
  await driver.press('Control+Home');
  await driver.press('End');
  await sleep(1000);
  await driver.evaluate('window.__bench.take(), true');
  const { result: typedTraced, events } = await traced(driver.cdp, () => typeWords(driver, TRACED_KEYS));
  if (TRACE_DIR) writeFileSync(join(TRACE_DIR, `typing-${driver.key}-${note.chars}.json`), JSON.stringify({ traceEvents: events }));
  if (PROFILE) {
    await driver.cdp.send('Profiler.enable');
    await driver.cdp.send('Profiler.start');
    fig.extraTyped = await typeWords(driver, TRACED_KEYS);
    const { profile } = await driver.cdp.send('Profiler.stop');
    fig.profile = topFunctions(profile);
    fig.profileKeys = (await driver.evaluate('window.__bench.take()')).length;
  }
  const keysTraced = (await driver.evaluate('window.__bench.take()')).length || typedTraced;
  const totals = splitTrace(events);
  fig.split = Object.fromEntries(Object.entries(totals).map(([k, v]) => [k, v / keysTraced]));
  const chars = await driver.evaluate('window.__bench.chars()');
  const expected = note.chars + typedTop + typedEnd + typedTraced + (fig.extraTyped ?? 0);
  fig.charsOk = chars === expected;
  if (!fig.charsOk) fig.charsNote = `editor holds ${chars} characters, expected ${expected}`;
  return fig;
}

async function pasteFigures(driver, target, paragraphs, asHtml) {
  await driver.evaluate(call((n) => window.__bench.open(n), target));
  await waitReady(driver, target.id);
  await clickOn(driver, `document.querySelector(${JSON.stringify(`${EDITOR} > p`)})`);
  await driver.focus?.();
  await driver.press('Control+End');
  await sleep(500);
  const payload = {
    text: paragraphs.join('\n'),
    html: asHtml ? paragraphs.map((p) => `<p>${p}</p>`).join('') : null,
    last: paragraphs.at(-1),
  };
  const result = await driver.evaluate(call((p) => window.__bench.paste(p), payload));
  // The first pasted paragraph joins the note's own last one.
  result.ok = result.blocks === paragraphs.length;
  return result;
}

async function measureEngine(driver) {
  const big = bigText(BIG);
  const small = bigText(SMALL);
  const notes = {};
  const make = async (name, title, paragraphs) => {
    const created = await driver.createNote({ title, content: app.envelope(paragraphs) });
    notes[name] = { id: String(created.id), first: paragraphs[0], last: paragraphs.at(-1), chars: paragraphs.join('').length };
  };
  await make('big', 'one megabyte', big);
  await make('small', 'ten kilobytes', small);
  await make('other', 'other', ['other note']);
  await make('pastePlain', 'paste plain', ['paste here']);
  await make('pasteHtml', 'paste html', ['paste here']);
  await driver.reload();
  for (let i = 0; i < 300 && !(await driver.evaluate(`!!document.querySelector('[data-note-id="${notes.pasteHtml.id}"]')`)); i += 1) await sleep(100);
  await sleep(1500);
  const result = { name: driver.name };
  // The small note first: leaving the big one after typing saves 1 MB, which its open would wait for.
  result.small = await noteFigures(driver, notes.small, notes.other, KEYS / 2);
  result.big = await noteFigures(driver, notes.big, notes.other, KEYS);
  result.pastePlain = await pasteFigures(driver, notes.pastePlain, big, false);
  result.pasteHtml = await pasteFigures(driver, notes.pasteHtml, big, true);
  return result;
}

// ---- report --------------------------------------------------------------------------------

function report(results) {
  const engines = Object.keys(results);
  const W = 30;
  const f = (v) => (typeof v === 'number' ? `${v.toFixed(1)}` : String(v ?? '-'));
  const row = (label, cells, target) => console.log(`${label.padEnd(44)}${cells.map((c) => String(c).padStart(W)).join('')}${target ? `   ${target}` : ''}`);
  const mark = (value, engine, kind) => `${f(value)} ${value <= TARGETS[kind][engine] ? 'ok' : 'OVER'}`;
  const targetText = (kind) => `target ${engines.map((e) => `${e} <= ${TARGETS[kind][e]}`).join(', ')} ms`;
  row('', engines.map((e) => results[e].name.slice(0, W - 2)));
  row('machine load (1 min average), start -> end', engines.map((e) => results[e].load));
  for (const [size, label] of [['big', '1 MB note (10,000 paragraphs)'], ['small', '10 KB note (100 paragraphs)']]) {
    console.log(label);
    row('  open, first time (ms)', engines.map((e) => mark(results[e][size].openCold, e, 'open')), targetText('open'));
    row('  open again after another note (ms)', engines.map((e) => mark(results[e][size].openWarm, e, 'open')));
    for (const place of ['top', 'end']) {
      row(`  typing at the ${place}: median (ms)`, engines.map((e) => f(results[e][size][place].median)));
      row(`  typing at the ${place}: p99 (ms)`, engines.map((e) => mark(results[e][size][place].p99, e, 'typing')), targetText('typing'));
    }
    for (const kind of ['script', 'style', 'layout', 'intersections', 'paint', 'other', 'raster']) {
      row(`  per key (traced): ${kind} (ms)`, engines.map((e) => f(results[e][size].split[kind])));
    }
    row('  text in the editor as typed', engines.map((e) => (results[e][size].charsOk ? 'yes' : `NO: ${results[e][size].charsNote}`)));
    for (const e of engines) {
      if (results[e][size].openProfile) {
        console.log(`  ${e}: script self time of one open by function (${f(results[e][size].openTraced)} ms under the trace)`);
        for (const [fn, total] of results[e][size].openProfile) console.log(`    ${total.toFixed(1).padStart(8)} ms  ${fn}`);
      }
      if (!results[e][size].profile) continue;
      console.log(`  ${e}: script self time per key by function (${results[e][size].profileKeys} keys profiled)`);
      for (const [fn, total] of results[e][size].profile) console.log(`    ${(total / Math.max(1, results[e][size].profileKeys)).toFixed(2).padStart(8)} ms  ${fn}`);
    }
    row('  key clock', engines.map((e) => (results[e][size].top.clock === 'event' ? 'event time' : 'page saw the key')));
  }
  for (const [key, label] of [['pastePlain', 'paste of 1 MB, plain text'], ['pasteHtml', 'paste of 1 MB, HTML']]) {
    console.log(label);
    row('  until the last paragraph shows (ms)', engines.map((e) => mark(results[e][key].took, e, 'paste')), targetText('paste'));
    row('  longest time the page did not answer (ms)', engines.map((e) => f(results[e][key].longest)));
    row('  all paragraphs arrived', engines.map((e) => (results[e][key].ok ? 'yes' : `NO (${results[e][key].blocks} blocks)`)));
  }
}

async function main() {
  shellLib.assertInPrivateNetns();
  if (!existsSync(join(dist, 'index.html'))) throw new Error('missing web/dist: run scripts/build.sh first');
  const results = {};
  const work = mkdtempSync(join(tmpdir(), 'tavrin-bench-engines-'));
  try {
    for (const [key, start] of [['headless', () => headlessEngine(work)], ['shell', shellEngine]]) {
      if (ONLY !== 'both' && ONLY !== key) continue;
      process.stderr.write(`measuring ${key}\n`);
      const loadBefore = loadavg()[0];
      const driver = await start();
      try {
        results[key] = await measureEngine(driver);
        // The machine may be shared: its load beside the figures tells how far they can be trusted.
        results[key].load = `${loadBefore.toFixed(1)} -> ${loadavg()[0].toFixed(1)}`;
      } finally {
        await driver.stop();
      }
    }
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
  report(results);
  const failed = Object.values(results).some((r) => !r.big.charsOk || !r.small.charsOk || !r.pastePlain.ok || !r.pasteHtml.ok);
  if (failed) process.exitCode = 1;
}

main().then(
  () => process.exit(process.exitCode ?? 0),
  (error) => {
    console.error(error);
    process.exit(1);
  },
);
