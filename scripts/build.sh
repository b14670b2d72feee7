#!/usr/bin/env bash
# Builds the web application, the stand-in server and the desktop shell
# (which embeds the web build). Assumes scripts/install-deps.sh has run.
#
# The web and server builds are skipped when nothing they are made from has
# changed (scripts/lib/build-records.sh keeps a record of inputs and output per
# build directory); the shell's own build (CMake/Ninja) is incremental by itself.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${TAVRIN_BUILD_DIR:-$root/build}"
web_dist="$root/web/dist"
jobs="$(nproc)"
records="$build_dir/build-records"

# shellcheck source=lib/build-records.sh
source "$root/scripts/lib/build-records.sh"

echo "[build] web application"
build_if_changed "$records/web" "$root/web" "$web_dist" npm --prefix "$root/web" run --silent build
echo "[build] stand-in server"
build_if_changed "$records/server" "$root/resources/server" "$root/resources/server/dist" \
  npm --prefix "$root/resources/server" run --silent build
echo "[build] desktop shell"
# Configure once; afterwards Ninja re-runs CMake by itself when a CMake file changes.
configured_dist=""
if [ -f "$build_dir/CMakeCache.txt" ]; then
  configured_dist="$(sed -n 's/^TAVRIN_WEB_DIST:[A-Z]*=//p' "$build_dir/CMakeCache.txt")"
fi
if [ ! -f "$build_dir/build.ninja" ] || [ "$configured_dist" != "$web_dist" ]; then
  cmake -S "$root" -B "$build_dir" -G Ninja -DTAVRIN_WEB_DIST="$web_dist" >/dev/null
fi
cmake --build "$build_dir" -j"$jobs"
