// Rendering diagnostics of the editor, switched on from the developer console (`perfMode`) and
// read once when the page loads: draw images as text stubs, stop the list preview updates, and time
// editor updates and renders.

import { Extension } from '@tiptap/core';
import { Plugin } from '@tiptap/pm/state';
import { readStorage, writeStorage } from '../../platform/storage';

export const PERF_MODE_KEY = 'tavrin.perf-mode';

export interface PerfFlags {
  noPreview: boolean;
  imageStub: boolean;
  logUpdateTiming: boolean;
  logRenderTiming: boolean;
}

export type PerfFlag = keyof PerfFlags;

export const PERF_FLAGS: readonly PerfFlag[] = ['noPreview', 'imageStub', 'logUpdateTiming', 'logRenderTiming'];

const OFF: PerfFlags = { noPreview: false, imageStub: false, logUpdateTiming: false, logRenderTiming: false };

/** The flags as stored; anything unreadable counts as all off. */
export function readPerfFlags(): PerfFlags {
  try {
    const raw = readStorage(PERF_MODE_KEY);
    if (!raw) return { ...OFF };
    const parsed = JSON.parse(raw) as Record<string, unknown>;
    const flags = { ...OFF };
    for (const flag of PERF_FLAGS) flags[flag] = parsed?.[flag] === true;
    return flags;
  } catch {
    return { ...OFF };
  }
}

function writePerfFlags(flags: PerfFlags): PerfFlags {
  writeStorage(PERF_MODE_KEY, JSON.stringify(flags));
  return flags;
}

/** The flags in effect for this page (changes apply after a reload). */
let active: PerfFlags = readPerfFlags();

export function perfFlags(): Readonly<PerfFlags> {
  return active;
}

/** Re-reads the stored flags (tests; the page reads them once at load). */
export function reloadPerfFlags(): void {
  active = readPerfFlags();
}

// ---- render probe ----

export const RENDER_SAMPLES = 500;
export const SLOW_RENDER_MS = 16;

const samples: number[] = [];
let renders = 0;
let keystrokes = 0;
let total = 0;
let slow = 0;

export function recordRender(ms: number): void {
  if (!Number.isFinite(ms) || ms < 0) return;
  renders += 1;
  total += ms;
  if (ms > SLOW_RENDER_MS) slow += 1;
  samples.push(ms);
  if (samples.length > RENDER_SAMPLES) samples.shift();
}

export function recordKeystroke(): void {
  keystrokes += 1;
}

/** Nearest-rank percentile of sorted values (0 when there are none). */
export function nearestRank(sorted: readonly number[], percent: number): number {
  if (!sorted.length) return 0;
  const rank = Math.max(1, Math.ceil((percent / 100) * sorted.length));
  return sorted[Math.min(rank, sorted.length) - 1] as number;
}

export interface RenderReport {
  renders: number;
  keystrokes: number;
  rendersPerKeystroke: number;
  p50: number;
  p95: number;
  max: number;
  total: number;
  over16ms: number;
}

export function renderReport(): RenderReport {
  const sorted = [...samples].sort((a, b) => a - b);
  return {
    renders,
    keystrokes,
    rendersPerKeystroke: keystrokes ? renders / keystrokes : 0,
    p50: nearestRank(sorted, 50),
    p95: nearestRank(sorted, 95),
    max: sorted.length ? (sorted[sorted.length - 1] as number) : 0,
    total,
    over16ms: slow,
  };
}

export function resetRenderReport(): void {
  samples.length = 0;
  renders = 0;
  keystrokes = 0;
  total = 0;
  slow = 0;
}

// ---- console switch ----

export interface PerfModeConsole {
  enable(...flags: PerfFlag[]): PerfFlags;
  disable(...flags: PerfFlag[]): PerfFlags;
  set(flags: Partial<PerfFlags>): PerfFlags;
  /** Only the given flags on, every other off. */
  only(...flags: PerfFlag[]): PerfFlags;
  status(): { stored: PerfFlags; active: PerfFlags };
  report(): RenderReport;
  resetReport(): void;
}

function known(flags: readonly string[]): PerfFlag[] {
  return flags.filter((flag): flag is PerfFlag => (PERF_FLAGS as readonly string[]).includes(flag));
}

export const perfMode: PerfModeConsole = {
  enable: (...flags) => writePerfFlags({ ...readPerfFlags(), ...Object.fromEntries(known(flags).map((f) => [f, true])) }),
  disable: (...flags) => writePerfFlags({ ...readPerfFlags(), ...Object.fromEntries(known(flags).map((f) => [f, false])) }),
  set: (flags) => {
    const next = readPerfFlags();
    for (const flag of known(Object.keys(flags ?? {}))) next[flag] = flags[flag] === true;
    return writePerfFlags(next);
  },
  only: (...flags) => writePerfFlags({ ...OFF, ...Object.fromEntries(known(flags).map((f) => [f, true])) }),
  status: () => ({ stored: readPerfFlags(), active: { ...active } }),
  report: () => {
    const report = renderReport();
    console.info('[render-probe]', report);
    return report;
  },
  resetReport: () => resetRenderReport(),
};

/** Puts `perfMode` on the window for the developer console. */
export function installPerfModeConsole(target: Window = window): void {
  (target as Window & { perfMode?: PerfModeConsole }).perfMode = perfMode;
}

/**
 * Times the editor when either timing flag is on: each transaction from its start until the view
 * shows it (a render), counted with the keys typed; document updates are logged with their time.
 */
export const RenderProbe = Extension.create({
  name: 'renderProbe',
  addStorage() {
    return { startedAt: 0 };
  },
  onBeforeCreate() {
    const flags = perfFlags();
    if (!flags.logRenderTiming && !flags.logUpdateTiming) return;
    const storage = this.storage as { startedAt: number };
    this.editor.on('beforeTransaction', () => {
      storage.startedAt = performance.now();
    });
    this.editor.on('transaction', ({ transaction }) => {
      if (!storage.startedAt) return;
      const ms = performance.now() - storage.startedAt;
      storage.startedAt = 0;
      if (flags.logRenderTiming) {
        recordRender(ms);
        if (ms > SLOW_RENDER_MS) console.info('[render-probe] slow render', Math.round(ms * 10) / 10, 'ms');
      }
      if (flags.logUpdateTiming && transaction.docChanged) console.info('[render-probe] update', Math.round(ms * 10) / 10, 'ms');
    });
  },
  addProseMirrorPlugins() {
    if (!perfFlags().logRenderTiming) return [];
    return [
      new Plugin({
        props: {
          handleKeyDown: () => {
            recordKeystroke();
            return false;
          },
        },
      }),
    ];
  },
});
