import { execFile } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

// The core project must not compile a module that imports features. The fixtures extend the
// real core configuration and add one module each.
const here = dirname(fileURLToPath(import.meta.url));
const webRoot = join(here, '..', '..');
const tsc = join(webRoot, 'node_modules', 'typescript', 'bin', 'tsc');

function typecheck(config: string): Promise<{ code: number; output: string }> {
  return new Promise((resolve) => {
    execFile(
      process.execPath,
      [tsc, '-p', join(here, 'fixture', config), '--noEmit', '--pretty', 'false'],
      { cwd: webRoot },
      (error, stdout, stderr) => {
        const code = error ? (typeof error.code === 'number' ? error.code : 1) : 0;
        resolve({ code, output: stdout + stderr });
      },
    );
  });
}

describe('core/features boundary', () => {
  it('rejects a core module that imports features', async () => {
    const { code, output } = await typecheck('tsconfig.bad.json');
    expect(code).not.toBe(0);
    expect(output).toMatch(/core-imports-features\.ts\(\d+,\d+\): error TS6307: File '[^']*\/features\/index\.ts' is not listed/);
  }, 60_000);

  it('accepts a core module that imports core', async () => {
    const { code, output } = await typecheck('tsconfig.good.json');
    expect(output).toBe('');
    expect(code).toBe(0);
  }, 60_000);
});
