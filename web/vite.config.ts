import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  // Relative asset URLs: the page is served from tavrin://localhost/ by the desktop shell and
  // from "/" by the server.
  base: './',
  plugins: [react()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The desktop engine is Chromium 102; syntax is lowered to it (APIs are not).
    target: 'chrome102',
    cssTarget: 'chrome102',
    // The engine has native modulepreload; the polyfill would fetch() own assets, which the
    // shell's custom scheme refuses.
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        // One chunk per lazily loaded translation table instead of one per namespace file.
        manualChunks(id) {
          // The two large library scripts the page document preloads.
          if (/\/node_modules\/(react|react-dom|scheduler|react-router|react-router-dom)\//.test(id)) return 'react';
          if (/\/node_modules\/(i18next|react-i18next|i18next-browser-languagedetector|axios|zustand)\//.test(id)) return 'lib';
          const table = /\/core\/i18n\/locales\/([^/]+)\/[^/]+\.json$/.exec(id)?.[1];
          return table && table !== 'zh-CN' && table !== 'en-US' ? `locale-${table}` : undefined;
        },
      },
    },
  },
  test: {
    projects: [
      {
        extends: true,
        test: {
          name: 'unit',
          environment: 'node',
          include: ['{core,features,entry,tools}/**/*.test.{ts,tsx}'],
        },
      },
      {
        // Client calls over real HTTP against the stand-in server (built beforehand with
        // `npm --prefix ../resources/server run build`), started once per run on a free port.
        extends: true,
        test: {
          name: 'integration',
          environment: 'jsdom',
          // The test page's origin, which the stand-in server is told to trust
          // (TEST_PAGE_ORIGIN in integration/stand-in-server.ts): jsdom sends it as Origin.
          environmentOptions: { jsdom: { url: 'http://localhost:3000/' } },
          include: ['integration/**/*.test.ts'],
          globalSetup: ['integration/global-setup.ts'],
          testTimeout: 30_000,
          hookTimeout: 30_000,
        },
      },
    ],
  },
});
