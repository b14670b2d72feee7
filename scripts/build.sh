#!/usr/bin/env bash
# Builds the web application, the stand-in server and the desktop shell
# (which embeds the web build). Assumes scripts/install-deps.sh has run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${TAVRIN_BUILD_DIR:-$root/build}"
jobs="$(nproc)"

echo "[build] web application"
npm --prefix "$root/web" run --silent build
echo "[build] stand-in server"
npm --prefix "$root/resources/server" run --silent build
echo "[build] desktop shell"
cmake -S "$root" -B "$build_dir" -G Ninja -DTAVRIN_WEB_DIST="$root/web/dist" >/dev/null
cmake --build "$build_dir" -j"$jobs"
