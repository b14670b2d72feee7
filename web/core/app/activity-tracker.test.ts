import { describe, expect, it } from 'vitest';
import { type ActivityEnv, type ActivitySession, ActivityTracker } from './activity-tracker';

/** A tracker on a hand-driven clock, with its timers run by `advance`. */
function harness() {
  let now = 1_000_000;
  let hidden = false;
  const timers = new Map<number, { at: number; fn: () => void; every?: number }>();
  let nextId = 1;
  const sent: Array<{ sessions: ActivitySession[]; keepalive: boolean }> = [];
  const target = new EventTarget();
  const doc = new EventTarget();
  const env: ActivityEnv = {
    now: () => now,
    hidden: () => hidden,
    target,
    doc,
    send: (sessions, keepalive) => sent.push({ sessions, keepalive }),
    setTimeout: (fn, ms) => (timers.set(nextId, { at: now + ms, fn }), nextId++),
    clearTimeout: (id) => timers.delete(id as number),
    setInterval: (fn, ms) => (timers.set(nextId, { at: now + ms, fn, every: ms }), nextId++),
    clearInterval: (id) => timers.delete(id as number),
  };
  const advance = (ms: number): void => {
    const end = now + ms;
    for (;;) {
      const due = [...timers.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
      if (!due) break;
      const [id, t] = due;
      now = t.at;
      if (t.every) t.at += t.every;
      else timers.delete(id);
      t.fn();
    }
    now = end;
  };
  const key = (k: string): void => {
    const event = new Event('keydown') as KeyboardEvent;
    Object.defineProperty(event, 'key', { value: k });
    target.dispatchEvent(event);
  };
  const setHidden = (value: boolean): void => {
    hidden = value;
    doc.dispatchEvent(new Event('visibilitychange'));
  };
  return { tracker: new ActivityTracker(env), advance, sent, key, target, setHidden };
}

describe('activity tracker', () => {
  it('does not report a session under 3 s', () => {
    const { tracker, advance, sent } = harness();
    tracker.init();
    tracker.setModule('notes');
    advance(2500);
    tracker.setModule('mail');
    tracker.flush();
    expect(sent).toEqual([]);
  });

  it('slices an active session at each 5-minute flush and sends the rest when it ends', () => {
    const { tracker, advance, sent, target } = harness();
    tracker.init();
    tracker.setModule('notes');
    for (let i = 0; i < 12; i += 1) {
      advance(60_000);
      target.dispatchEvent(new Event('mousemove'));
    }
    tracker.setModule(null);
    tracker.flush();
    expect(sent.map((s) => s.sessions.map((r) => r.duration_ms))).toEqual([[300_000], [300_000], [120_000]]);
    const records = sent.flatMap((s) => s.sessions);
    expect(records[1]?.started_at).toBe(records[0]?.ended_at);
  });

  it('cuts a single long record at the cap', () => {
    const { tracker, sent } = harness();
    tracker.init();
    tracker.setModule('notes');
    tracker.activeMs = 3 * 3600_000;
    tracker.lastResumeAt = 0;
    tracker.setModule(null);
    tracker.flush();
    expect(sent[0]?.sessions[0]?.duration_ms).toBe(7_200_000);
  });

  it('gives 10 wpm for 100 characters in 2 active minutes, with the open note', () => {
    const { tracker, advance, sent, key } = harness();
    tracker.init();
    tracker.setModule('notes');
    tracker.setNoteId('n1');
    for (let i = 0; i < 100; i += 1) {
      key('a');
      advance(1200);
    }
    key('Enter');
    tracker.setNoteId(null);
    tracker.flush();
    expect(sent).toHaveLength(1);
    expect(sent[0]?.sessions[0]).toMatchObject({ module: 'notes', note_id: 'n1', duration_ms: 120_000, chars_typed: 100, avg_wpm: 10 });
    expect(sent[0]?.keepalive).toBe(false);
  });

  it('stops counting after 120 s without activity and while hidden', () => {
    const { tracker, advance, sent, setHidden, target } = harness();
    tracker.init();
    tracker.setModule('notes');
    advance(10 * 60_000);
    // The 5-minute flush sent the 120 s before the idle pause.
    expect(sent.flatMap((s) => s.sessions).map((s) => s.duration_ms)).toEqual([120_000]);
    target.dispatchEvent(new Event('click'));
    advance(5000);
    setHidden(true);
    advance(60_000);
    setHidden(false);
    advance(4000);
    tracker.destroy();
    expect(sent.map((s) => [s.sessions.map((r) => r.duration_ms), s.keepalive])).toEqual([
      [[120_000], false],
      [[5000], false],
      [[4000], true],
    ]);
  });
});
