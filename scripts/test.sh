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
  else
    record "$1" 0 1
  fi
}
count_tap() { # <suite> <tap> <exit code>
  local p f
  p=$(grep -E '^# pass [0-9]+' "$2" 2>/dev/null | tail -1 | awk '{print $3}')
  f=$(grep -E '^# fail [0-9]+' "$2" 2>/dev/null | tail -1 | awk '{print $3}')
  if [ -z "$p" ]; then record "$1" 0 1; return; fi
  [ "$3" != 0 ] && [ "${f:-0}" = 0 ] && f=1
  record "$1" "$p" "${f:-0}"
}

echo "== CTest"
(cd "$build_dir" && ctest -j"$(nproc)" --output-on-failure --output-junit "$results/ctest.xml")
if [ -f "$results/ctest.xml" ]; then
  read -r n f s < <(node -e '
    const x=require("fs").readFileSync(process.argv[1],"utf8");
    const a=(k)=>Number((x.match(new RegExp("<testsuite[^>]*\\s"+k+"=\"(\\d+)\""))||[])[1]||0);
    console.log(a("tests"), a("failures")+a("errors"), a("skipped")||a("disabled"))' "$results/ctest.xml")
  record "ctest" $((n - f - s)) "$f"
else
  record "ctest" 0 1
fi

echo "== web (vitest)"
(cd "$root/web" && npx vitest run --reporter=default --reporter=json --outputFile="$results/web.json")
count_vitest "web" "$results/web.json"

echo "== server (vitest)"
(cd "$root/resources/server" && npx vitest run --reporter=default --reporter=json --outputFile="$results/server.json")
count_vitest "server" "$results/server.json"

echo "== desktop end-to-end"
(cd "$root/tests/e2e" && TAVRIN_SHELL_BIN="$build_dir/shell/tavrin-desktop" "$root/scripts/netns-run.sh" \
  node --test --test-concurrency=4 --test-reporter=spec --test-reporter-destination=stdout \
  --test-reporter=tap --test-reporter-destination="$results/desktop.tap" desktop/)
count_tap "desktop e2e" "$results/desktop.tap" $?

echo
echo "== Summary"
printf '%s\n' "${suite_lines[@]}"
echo "${total_passed} passed, ${total_failed} failed"
[ "$total_failed" = 0 ]
