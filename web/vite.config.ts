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
  },
  test: {
    environment: 'node',
    include: ['{core,features,entry,tools}/**/*.test.{ts,tsx}'],
  },
});
