// The shell's LAN browser against a real mDNS publisher (the multicast-dns package).
// Runs inside a private network namespace only (scripts/netns-run.sh).
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { startPublisher } from './publisher.mjs';
import { startProbe } from './probe.mjs';

const probeBin = process.env.TAVRIN_LAN_PROBE;

before(() => {
  assert.ok(process.env.TAVRIN_IN_NETNS === '1', 'run through scripts/netns-run.sh');
  assert.ok(probeBin, 'TAVRIN_LAN_PROBE must name the tavrin-lan-probe binary');
});

const listed = (peers, entry) => peers.some((p) => JSON.stringify(p) === JSON.stringify(entry));

test('an announced server is listed within 2 s and gone after its goodbye', async (t) => {
  const probe = startProbe(probeBin, 30);
  t.after(() => probe.stop());
  const started = await probe.waitFor((l) => l.event === 'started', 5000, 'start');
  assert.equal(started.shared_port, true);

  const publisher = startPublisher({ instance: 'Interop Box', port: 8123, txt: { sid: 'srv-interop', v: '1' } });
  t.after(() => publisher.close());
  await publisher.ready;
  const entry = { addr: '192.168.77.10', port: 8123, server_id: 'srv-interop' };
  const sentAt = performance.now();
  await publisher.announce();
  const seen = await probe.waitForNext((l) => l.event === 'peers' && listed(l.peers, entry), 2000, 'listing');
  // Key order and compact form are part of the answer.
  assert.equal(JSON.stringify(seen.peers), '[{"addr":"192.168.77.10","port":8123,"server_id":"srv-interop"}]');
  t.diagnostic(`listed ${Math.round(seen.receivedAt - sentAt)} ms after the announcement`);

  await publisher.withdraw();
  await probe.waitForNext((l) => l.event === 'peers' && !listed(l.peers, entry), 2000, 'removal');
  assert.deepEqual(probe.peers(), []);
});

test('a server already running answers the browser\'s first query (upper-case SID key)', async (t) => {
  const publisher = startPublisher({
    instance: 'Early Box',
    port: 9443,
    address: '192.168.77.11',
    host: 'early.local',
    txt: { SID: 'Early-1' },
  });
  t.after(() => publisher.close());
  await publisher.ready;  // does not announce: only answers queries

  const probe = startProbe(probeBin, 30);
  t.after(() => probe.stop());
  const line = await probe.waitFor(
    (l) => l.event === 'peers' && listed(l.peers, { addr: '192.168.77.11', port: 9443, server_id: 'Early-1' }),
    2000,
    'listing from a query answer',
  );
  assert.equal(line.peers.length, 1);
});
