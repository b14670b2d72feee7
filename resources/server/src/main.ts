import type { AddressInfo } from 'node:net';
import { createApp } from './app';
import { readConfig, type ServerConfig } from './config';
import { resolveEncryptionKey, type ResolvedKey } from './crypto/encryption-key';
import { openDatabase } from './db/database';
import { watchParent } from './parent-watch';
import { createServices, type Services } from './services';

const HOST = '127.0.0.1';
const UPLOAD_SWEEP_MS = 60 * 60 * 1000;

function log(message: string): void {
  process.stdout.write(`[server] ${message}\n`);
}

function fail(message: string): never {
  process.stderr.write(`[server] ${message}\n`);
  process.exit(1);
}

function attempt<T>(what: string, step: () => T): T {
  try {
    return step();
  } catch (error) {
    fail(`${what}${(error as Error).message}`);
  }
}

function main(): void {
  const config: ServerConfig = attempt('', () => readConfig(process.env));
  const db = attempt('cannot open database: ', () => openDatabase(config.dataDir));
  if (config.dataDir === null) log('TAVRIN_DATA_DIR not set: using an in-memory database');
  const key: ResolvedKey = attempt('', () => resolveEncryptionKey(process.env, config.dataDir, config.desktopMode));
  // The key itself never reaches the log or the environment of anything this process starts.
  delete process.env.ENCRYPTION_KEY;
  if (key.source === 'generated') log('no ENCRYPTION_KEY given: created server-key in the data directory');
  const services: Services = attempt('', () => createServices({ db, config, encryptionKey: key.key }));

  const { server, sockets } = createApp(services);
  // Abandoned resumable uploads (a day untouched) leave with their bytes while the server runs.
  const stopSweeping = services.attachments.startSweeping(UPLOAD_SWEEP_MS);
  server.on('error', (error) => fail(`cannot listen on ${HOST}:${config.port}: ${error.message}`));
  server.listen({ host: HOST, port: config.port, backlog: 511 }, () => {
    const { port } = server.address() as AddressInfo;
    // The desktop shell watches for this line ("listening on") to know the server is up.
    log(`listening on http://${HOST}:${port}`);
  });

  let stopping = false;
  const stop = (reason: string): void => {
    if (stopping) return;
    stopping = true;
    log(`${reason}: shutting down`);
    stopSweeping();
    server.close(() => {
      db.close();
      process.exit(0);
    });
    server.closeAllConnections();
    // Co-editing rooms store their last state while the database is still open.
    services.sync.shutdown();
    // Upgraded sockets keep the server open until they end.
    sockets.close();
  };
  process.on('SIGTERM', () => stop('SIGTERM'));
  process.on('SIGINT', () => stop('SIGINT'));
  if (config.parentPid !== null) {
    const pid = config.parentPid;
    watchParent(pid, () => stop(`parent process ${pid} is gone`));
  }
}

main();
