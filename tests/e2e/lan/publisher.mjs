// A DNS-SD publisher for the servers' service type built on the multicast-dns
// package: answers queries for its records and announces / withdraws on demand.
// Only ever used inside a private network namespace.
import makeMdns from 'multicast-dns';

export const SERVICE_TYPE = '_tavrin._tcp.local';

export function startPublisher({
  instance,
  port,
  txt = {},
  host = 'tavrin-test.local',
  address = '192.168.77.10',
  ttl = 120,
}) {
  const fullname = `${instance}.${SERVICE_TYPE}`;
  const mdns = makeMdns({ reuseAddr: true, loopback: true });
  const records = (t) => ({
    ptr: { name: SERVICE_TYPE, type: 'PTR', ttl: t, data: fullname },
    srv: { name: fullname, type: 'SRV', ttl: t, flush: true, data: { port, target: host, priority: 0, weight: 0 } },
    txt: {
      name: fullname,
      type: 'TXT',
      ttl: t,
      flush: true,
      data: Object.entries(txt).map(([k, v]) => Buffer.from(v === null ? k : `${k}=${v}`)),
    },
    a: { name: host, type: 'A', ttl: t, flush: true, data: address },
  });
  let published = true;

  const send = (packet, rinfo) =>
    new Promise((resolve, reject) => mdns.respond(packet, rinfo, (err) => (err ? reject(err) : resolve())));

  mdns.on('query', (query, rinfo) => {
    if (!published) return;
    const r = records(ttl);
    const same = (a, b) => a.toLowerCase() === b.toLowerCase();
    const answers = [];
    for (const q of query.questions) {
      const any = q.type === 'ANY';
      if (same(q.name, SERVICE_TYPE) && (any || q.type === 'PTR')) answers.push(r.ptr);
      if (same(q.name, fullname) && (any || q.type === 'SRV')) answers.push(r.srv);
      if (same(q.name, fullname) && (any || q.type === 'TXT')) answers.push(r.txt);
      if (same(q.name, host) && (any || q.type === 'A')) answers.push(r.a);
    }
    if (answers.length === 0) return;
    const additionals = [r.srv, r.txt, r.a].filter((x) => !answers.includes(x));
    if (rinfo.port !== 5353) {
      // A one-shot query from an ephemeral port is answered directly, echoing its
      // id and questions, with short TTLs.
      const short = (rec) => ({ ...rec, ttl: Math.min(rec.ttl, 10), flush: false });
      send({ id: query.id, questions: query.questions, answers: answers.map(short), additionals: additionals.map(short) },
        { address: rinfo.address, port: rinfo.port }).catch(() => {});
    } else {
      send({ answers, additionals }).catch(() => {});
    }
  });

  const ready = new Promise((resolve, reject) => {
    mdns.once('ready', resolve);
    mdns.once('error', reject);
  });

  return {
    fullname,
    ready,
    async announce() {
      published = true;
      const r = records(ttl);
      await send({ answers: [r.ptr], additionals: [r.srv, r.txt, r.a] });
    },
    async withdraw() {
      published = false;
      const r = records(0);
      await send({ answers: [r.ptr, r.srv, r.txt] });
    },
    close() {
      return new Promise((resolve) => mdns.destroy(resolve));
    },
  };
}
