import { randomBytes } from 'node:crypto';
import { expect, it } from 'vitest';
import { createApp } from '../src/app';
import { readConfig } from '../src/config';
import { openDatabase } from '../src/db/database';
import { createServices } from '../src/services';

// Node cuts any request after 300 s by default; a restore upload of several GB (the page waits up to
// 30 min) must not be. Slow senders of headers are still cut.
it('lets long uploads run while still timing out slow request headers', () => {
  const db = openDatabase(null);
  try {
    const app = createApp(createServices({ db, config: { ...readConfig({ TAVRIN_WEB_DIST: '' }), port: 0 }, encryptionKey: randomBytes(32) }));
    expect(app.server.requestTimeout).toBe(0);
    expect(app.server.headersTimeout).toBeGreaterThan(0);
  } finally {
    db.close();
  }
});
