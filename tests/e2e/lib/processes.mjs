// Bookkeeping for processes the harness starts, so that none outlives the test run, also when
// a test fails or the runner is interrupted.
import { readdirSync, readFileSync } from 'node:fs';

const live = new Set(); // { pid, group: boolean }

export function track(pid, { group = false } = {}) {
  const entry = { pid, group };
  live.add(entry);
  return () => live.delete(entry);
}

function killNow(entry) {
  try {
    process.kill(entry.group ? -entry.pid : entry.pid, 'SIGKILL');
  } catch {
    // already gone
  }
}

export function killAllTracked() {
  for (const entry of live) killNow(entry);
  live.clear();
}

process.once('exit', killAllTracked);
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.once(signal, () => {
    killAllTracked();
    process.exit(128 + ({ SIGHUP: 1, SIGINT: 2, SIGTERM: 15 })[signal]);
  });
}

/** Start time of a process (clock ticks since boot), to tell a pid from a reused one. */
function startTime(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return { ppid: Number(fields[1]), start: fields[19], state: fields[0] };
  } catch {
    return null;
  }
}

/** Every descendant of pid, as { pid, start } records. */
export function descendants(rootPid) {
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const info = startTime(Number(name));
    if (!info) continue;
    const list = children.get(info.ppid) ?? [];
    list.push({ pid: Number(name), start: info.start });
    children.set(info.ppid, list);
  }
  const out = [];
  const queue = [rootPid];
  while (queue.length) {
    for (const child of children.get(queue.shift()) ?? []) {
      out.push(child);
      queue.push(child.pid);
    }
  }
  return out;
}

/** Whether a recorded process is still the same running process (zombies count as gone). */
export function stillRunning({ pid, start }) {
  const info = startTime(pid);
  return info !== null && info.start === start && info.state !== 'Z';
}

export function killRecorded(records) {
  for (const record of records) {
    if (!stillRunning(record)) continue;
    try {
      process.kill(record.pid, 'SIGKILL');
    } catch {
      // gone meanwhile
    }
  }
}
