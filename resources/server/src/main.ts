import type { AddressInfo } from 'node:net';
import { createAppServer } from './app';
import { readConfig } from './config';
import { openDatabase } from './db/database';

const HOST = '127.0.0.1';

function fail(message: string): never {
  process.stderr.write(`[server] ${message}\n`);
  process.exit(1);
}

function main(): void {
  let config;
  try {
    config = readConfig(process.env);
  } catch (error) {
    fail((error as Error).message);
  }

  let db;
  try {
    db = openDatabase(config.dataDir);
  } catch (error) {
    fail(`cannot open database: ${(error as Error).message}`);
  }
  if (config.dataDir === null) {
    process.stdout.write('[server] TAVRIN_DATA_DIR not set: using an in-memory database\n');
  }

  const server = createAppServer({ db });
  server.on('error', (error) => fail(`cannot listen on ${HOST}:${config.port}: ${error.message}`));
  server.listen({ host: HOST, port: config.port, backlog: 128 }, () => {
    const { port } = server.address() as AddressInfo;
    // The desktop shell watches for this line ("listening on") to know the server is up.
    process.stdout.write(`[server] listening on http://${HOST}:${port}\n`);
  });

  let stopping = false;
  const stop = (signal: NodeJS.Signals): void => {
    if (stopping) return;
    stopping = true;
    process.stdout.write(`[server] ${signal}: shutting down\n`);
    server.close(() => {
      db.close();
      process.exit(0);
    });
    server.closeAllConnections();
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}

main();
