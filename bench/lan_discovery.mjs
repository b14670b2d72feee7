#!/usr/bin/env node
// LAN discovery benchmark: a real mDNS publisher (multicast-dns) against the shell's
// browser (tavrin-lan-probe), inside a private network namespace.
//   - latency from a publisher's announcement to the server appearing in the
//     discover_lan_servers answer: median (and spread) of 20 runs;
//   - the browser's CPU use while idle, over --idle-seconds (default 60).
//
// Usage: node bench/lan_discovery.mjs [--idle-seconds N] [--runs N] [--probe PATH]
// Needs `npm ci` in tests/e2e/lan and a built tavrin-lan-probe.
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');

function option(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}

const idleSeconds = Number(option('idle-seconds', process.env.LAN_BENCH_IDLE_SECONDS ?? 60));
const runs = Number(option('runs', 20));
const probeBin = resolve(option('probe', process.env.TAVRIN_LAN_PROBE ?? join(root, 'build/shell/tests/lan/tavrin-lan-probe')));

if (process.env.TAVRIN_IN_NETNS !== '1') {
  // Multicast only ever leaves this process inside a namespace made for the run.
  const r = spawnSync(join(root, 'scripts/netns-run.sh'), [process.execPath, ...process.argv.slice(1)], {
    stdio: 'inherit',
    env: { ...process.env, TAVRIN_LAN_PROBE: probeBin },
  });
  process.exit(r.status ?? 1);
}
if (!existsSync(probeBin)) {
  console.error(`tavrin-lan-probe not found at ${probeBin} (build it, or pass --probe)`);
  process.exit(1);
}

const { startPublisher } = await import('../tests/e2e/lan/publisher.mjs');
const { startProbe } = await import('../tests/e2e/lan/probe.mjs');

const clockTicks = 100; // USER_HZ on Linux
function cpuSeconds(pid) {
  // utime and stime are fields 14 and 15; the command name may hold spaces, so count
  // from the closing parenthesis.
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / clockTicks;
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const listed = (peers, sid) => peers.some((p) => p.server_id === sid);

const probe = startProbe(probeBin, idleSeconds + runs * 5 + 60);
await probe.waitFor((l) => l.event === 'started', 5000, 'probe start');

const latencies = [];
for (let i = 0; i < runs; i++) {
  const sid = `bench-${i}`;
  const publisher = startPublisher({ instance: `Bench ${i}`, port: 8000 + i, txt: { sid } });
  await publisher.ready;
  const sentAt = performance.now();
  await publisher.announce();
  const line = await probe.waitForNext((l) => l.event === 'peers' && listed(l.peers, sid), 5000, `listing of ${sid}`);
  latencies.push(line.receivedAt - sentAt);
  await publisher.withdraw();
  await probe.waitForNext((l) => l.event === 'peers' && !listed(l.peers, sid), 5000, `removal of ${sid}`);
  await publisher.close();
}

// Idle: one server stays published and answers the browser's queries meanwhile.
const resident = startPublisher({ instance: 'Resident', port: 8443, txt: { sid: 'resident' } });
await resident.ready;
await resident.announce();
await probe.waitForNext((l) => l.event === 'peers' && listed(l.peers, 'resident'), 5000, 'resident listing');
const cpuBefore = cpuSeconds(probe.pid);
const wallBefore = performance.now();
await new Promise((r) => setTimeout(r, idleSeconds * 1000));
const cpuUsed = cpuSeconds(probe.pid) - cpuBefore;
const wall = (performance.now() - wallBefore) / 1000;
await resident.close();
await probe.stop();

const fmt = (ms) => `${ms.toFixed(2)} ms`;
console.log(`announce -> listed in discover_lan_servers, ${runs} runs:`);
console.log(`  median ${fmt(median(latencies))}  min ${fmt(Math.min(...latencies))}  max ${fmt(Math.max(...latencies))}  (target <= 1000 ms)`);
console.log(`browser idle CPU over ${wall.toFixed(1)} s: ${cpuUsed.toFixed(2)} s CPU = ${((cpuUsed / wall) * 100).toFixed(3)} %  (target ~0 %)`);
