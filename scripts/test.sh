#!/usr/bin/env bash
# Installs, builds and runs every test suite: CTest (unit, Qt and window tests),
# the web application's and the stand-in server's Vitest suites, and the
# end-to-end suites that drive the real desktop window. Ends with one line
# "N passed, N failed" over all suites; exits non-zero on any failure.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${TAVRIN_BUILD_DIR:-$root/build}"
results="$build_dir/test-results"

"$root/scripts/install-deps.sh" || { echo "0 passed, 1 failed"; exit 1; }
"$root/scripts/build.sh" || { echo "0 passed, 1 failed"; exit 1; }
rm -rf "$results" && mkdir -p "$results"

total_passed=0
total_failed=0
suite_lines=()
# One line per failed test, printed again at the end so that the last lines of a long log name them.
failed_lines=()

# record <suite> <passed> <failed>
record() {
  total_passed=$((total_passed + $2))
  total_failed=$((total_failed + $3))
  suite_lines+=("$(printf '%-22s %5d passed, %d failed' "$1" "$2" "$3")")
}

# A suite that produced no result file counts as one failure: it crashed.
count_vitest() { # <suite> <json>
  if [ -f "$2" ]; then
    read -r p f < <(node -e 'const r=require(process.argv[1]);console.log(r.numPassedTests, r.numFailedTests + (r.success||r.numFailedTests? 0 : 1))' "$2")
    record "$1" "$p" "$f"
    mapfile -t -O "${#failed_lines[@]}" failed_lines < <(node -e '
      const r=require(process.argv[1]);
      for (const file of r.testResults) {
        const rel=file.name.replace(process.argv[2]+"/","");
        if (file.status==="failed" && !file.assertionResults.some((t)=>t.status==="failed")) console.log(process.argv[3]+": "+rel+": "+(file.message||"").split("\n")[0].slice(0,200));
        for (const t of file.assertionResults) if (t.status==="failed")
          console.log(process.argv[3]+": "+rel+" > "+t.fullName+": "+String((t.failureMessages||[])[0]||"").split("\n")[0].slice(0,200));
      }' "$2" "$root" "$1" 2>/dev/null)
  else
    record "$1" 0 1
  fi
}

echo "== CTest"
(cd "$build_dir" && ctest -j"$(nproc)" --output-on-failure --output-junit "$results/ctest.xml")
if [ -f "$results/ctest.xml" ]; then
  read -r n f s < <(node -e '
    const x=require("fs").readFileSync(process.argv[1],"utf8");
    const a=(k)=>Number((x.match(new RegExp("<testsuite[^>]*\\s"+k+"=\"(\\d+)\""))||[])[1]||0);
    console.log(a("tests"), a("failures")+a("errors"), a("skipped")||a("disabled"))' "$results/ctest.xml")
  record "ctest" $((n - f - s)) "$f"
  mapfile -t -O "${#failed_lines[@]}" failed_lines < <(node -e '
    const x=require("fs").readFileSync(process.argv[1],"utf8");
    for (const m of x.matchAll(/<testcase\s[^>]*name="([^"]*)"[^>]*status="fail"/g)) console.log("ctest: "+m[1]);' "$results/ctest.xml" 2>/dev/null)
else
  record "ctest" 0 1
fi

echo "== web (vitest)"
# The sync fuzzer draws its random seed from the commit under test: new seeds with every commit,
# the same seed when a run is repeated.
export FUZZ_RANDOM_FROM="$(git -C "$root" rev-parse HEAD 2>/dev/null || true)"
(cd "$root/web" && npx vitest run --reporter=default --reporter=json --outputFile="$results/web.json")
count_vitest "web" "$results/web.json"

echo "== server (vitest)"
(cd "$root/resources/server" && npx vitest run --reporter=default --reporter=json --outputFile="$results/server.json")
count_vitest "server" "$results/server.json"

echo "== end-to-end (desktop window, browser, harness)"
# Each file runs in its own private network namespace: the shells they start
# must not compete for the local server's ports.
# A file that hangs is stopped after 5 minutes and run once more; the log says so.
run_e2e_file() { # <file relative to tests/e2e>
  local name="${1//\//_}" rc attempt
  for attempt in 1 2; do
    (cd "$root/tests/e2e" && TAVRIN_SHELL_BIN="$build_dir/shell/tavrin-desktop" timeout --kill-after=10 300 \
      "$root/scripts/netns-run.sh" node --test --test-reporter=spec --test-reporter-destination=stdout \
      --test-reporter=tap --test-reporter-destination="$results/e2e-$name.tap" "$1") > "$results/e2e-$name.log" 2>&1
    rc=$?
    [ "$rc" = 124 ] || [ "$rc" = 137 ] || break
    echo "[test] $1 timed out (attempt $attempt)" >> "$results/e2e-timeouts.log"
  done
  echo "$rc" > "$results/e2e-$name.rc"
}
e2e_files=()
for d in desktop browser harness; do
  for f in "$root"/tests/e2e/$d/*.test.mjs; do [ -f "$f" ] && e2e_files+=("$d/$(basename "$f")"); done
done
for f in "${e2e_files[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge 4 ]; do wait -n; done
  run_e2e_file "$f" &
done
wait
e2e_passed=0
e2e_failed=0
for f in "${e2e_files[@]}"; do
  name="${f//\//_}"
  echo "-- $f"
  cat "$results/e2e-$name.log"
  p=$(grep -E '^# pass [0-9]+' "$results/e2e-$name.tap" 2>/dev/null | tail -1 | awk '{print $3}')
  fl=$(grep -E '^# fail [0-9]+' "$results/e2e-$name.tap" 2>/dev/null | tail -1 | awk '{print $3}')
  rc=$(cat "$results/e2e-$name.rc" 2>/dev/null || echo 1)
  if [ -z "$p" ]; then p=0; fl=1; fi
  mapfile -t -O "${#failed_lines[@]}" failed_lines < <(sed -n 's/^ *not ok [0-9]* - /end-to-end: '"${f//\//\\/}"' > /p' "$results/e2e-$name.tap" 2>/dev/null)
  [ "$rc" != 0 ] && [ "${fl:-0}" = 0 ] && failed_lines+=("end-to-end: $f: exited with $rc")
  [ "$rc" != 0 ] && [ "${fl:-0}" = 0 ] && fl=1
  e2e_passed=$((e2e_passed + p))
  e2e_failed=$((e2e_failed + ${fl:-0}))
done
record "end-to-end" "$e2e_passed" "$e2e_failed"
[ -f "$results/e2e-timeouts.log" ] && cat "$results/e2e-timeouts.log"

echo
if [ "${#failed_lines[@]}" -gt 0 ]; then
  echo "== Failed"
  printf '%s\n' "${failed_lines[@]}"
  echo
fi
echo "== Summary"
printf '%s\n' "${suite_lines[@]}"
echo "${total_passed} passed, ${total_failed} failed"
[ "$total_failed" = 0 ]
