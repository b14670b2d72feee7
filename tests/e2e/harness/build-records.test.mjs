// The build script's records (scripts/lib/build-records.sh): a build step runs again whenever
// what it is made from or what it made changed, and only then. A step skipped wrongly would make
// the start command and the test command run old code, so every way of going stale is tried on
// a small project whose "build" copies its sources and counts its runs.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { appendFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { REPO_ROOT } from '../lib/shell.mjs';

const LIBRARY = join(REPO_ROOT, 'scripts', 'lib', 'build-records.sh');

let scratch;
let project;
let record;
let runs;

/** The project's build: counts its runs, copies src/ to dist/, fails when FAIL is set. */
const BUILD = 'echo run >> "$RUNS"; if [ -n "${FAIL:-}" ]; then exit 3; fi; rm -rf dist && cp -r src dist';

/** Runs build_if_changed once; answers whether the build ran and the exit status. */
function step(env = {}) {
  const before = runCount();
  let status = 0;
  try {
    execFileSync(
      'bash',
      ['-euo', 'pipefail', '-c', `source "$LIBRARY"; build_if_changed "$RECORD" "$PROJECT" "$PROJECT/dist" bash -c 'cd "$PROJECT" && ${BUILD}'`],
      { env: { ...process.env, LIBRARY, RECORD: record, PROJECT: project, RUNS: runs, ...env }, stdio: 'pipe' },
    );
  } catch (error) {
    status = error.status;
  }
  return { built: runCount() > before, status };
}

function runCount() {
  try {
    return readFileSync(runs, 'utf8').split('\n').filter(Boolean).length;
  } catch {
    return 0;
  }
}

before(() => {
  scratch = mkdtempSync(join(tmpdir(), 'tavrin-build-records-'));
  project = join(scratch, 'project');
  record = join(scratch, 'build', 'records', 'project');
  runs = join(scratch, 'runs');
  mkdirSync(join(project, 'src'), { recursive: true });
  mkdirSync(join(project, 'node_modules'), { recursive: true });
  writeFileSync(join(project, 'src', 'main.ts'), 'export const a = 1;\n');
  writeFileSync(join(project, 'package-lock.json'), '{"lockfileVersion":3}\n');
  writeFileSync(join(project, 'node_modules', '.package-lock.json'), '{"packages":{}}\n');
});

after(() => rmSync(scratch, { recursive: true, force: true }));

describe('build records', () => {
  // Each row changes one thing after an up-to-date build and says whether the next build must run.
  const cases = [
    ['nothing changed', () => {}, false],
    ['a source touched without a change', () => utimesSync(join(project, 'src', 'main.ts'), new Date(), new Date(Date.now() + 60_000)), false],
    ['a source edited', () => appendFileSync(join(project, 'src', 'main.ts'), 'export const b = 2;\n'), true],
    ['a source added', () => writeFileSync(join(project, 'src', 'extra.ts'), 'export {};\n'), true],
    ['a source renamed', () => {
      execFileSync('mv', [join(project, 'src', 'extra.ts'), join(project, 'src', 'other.ts')]);
    }, true],
    ['a source removed', () => rmSync(join(project, 'src', 'other.ts')), true],
    ['the lock file changed', () => writeFileSync(join(project, 'package-lock.json'), '{"lockfileVersion":3,"x":1}\n'), true],
    ['other packages installed', () => writeFileSync(join(project, 'node_modules', '.package-lock.json'), '{"packages":{"a":{}}}\n'), true],
    ['an installed package changed without a new manifest', () => writeFileSync(join(project, 'node_modules', 'ignored.js'), 'x'), false],
    ['the output edited by hand', () => appendFileSync(join(project, 'dist', 'main.ts'), '// stale\n'), true],
    ['a file added to the output', () => writeFileSync(join(project, 'dist', 'left-over.js'), ''), true],
    ['the output removed', () => rmSync(join(project, 'dist'), { recursive: true }), true],
    ['the record removed (a fresh build directory)', () => rmSync(record), true],
    ['the record from other sources', () => writeFileSync(record, `${'0'.repeat(64)} ${readFileSync(record, 'utf8').split(' ')[1]}`), true],
  ];

  test('the first build runs and the one after it does not', () => {
    assert.deepEqual(step(), { built: true, status: 0 });
    assert.deepEqual(step(), { built: false, status: 0 });
  });

  for (const [what, change, rebuilds] of cases) {
    test(`${what}: ${rebuilds ? 'builds again' : 'skips the build'}`, () => {
      assert.equal(step().built, false, 'up to date before the change');
      change();
      assert.deepEqual(step(), { built: rebuilds, status: 0 });
      assert.deepEqual(step(), { built: false, status: 0 }, 'up to date after it');
      assert.equal(readFileSync(join(project, 'dist', 'main.ts'), 'utf8'), readFileSync(join(project, 'src', 'main.ts'), 'utf8'));
    });
  }

  test('a failed build reports its failure, leaves no record and runs again next time', () => {
    appendFileSync(join(project, 'src', 'main.ts'), 'export const c = 3;\n');
    assert.deepEqual(step({ FAIL: '1' }), { built: true, status: 3 });
    assert.throws(() => readFileSync(record), { code: 'ENOENT' });
    assert.deepEqual(step({ FAIL: '1' }), { built: true, status: 3 });
    assert.deepEqual(step(), { built: true, status: 0 });
    assert.deepEqual(step(), { built: false, status: 0 });
  });
});
