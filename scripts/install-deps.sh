#!/usr/bin/env bash
# Brings every Debian and npm package the build and the tests need onto a
# Debian 12 machine. Idempotent: quick when everything is already there.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

debian_packages=(
  # build
  cmake ninja-build g++ pkg-config git
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev libqt6webenginecore6-bin
  nlohmann-json3-dev libbrotli-dev libgtest-dev libgmock-dev libgl-dev libxkbcommon-dev
  # run: the local server's runtime and the recording mixer
  nodejs ffmpeg
  # run: the fonts the page names on Linux: Inter (the interface face), a face
  # metric-compatible with the common Windows and macOS ones, wide script coverage,
  # Chinese, and colour emoji
  fonts-inter fonts-liberation2 fonts-noto-core fonts-wqy-microhei fonts-noto-color-emoji
  # tests
  iproute2 util-linux xvfb xauth xdotool xclip chromium
  # the native menu is read through the accessibility bus (busctl comes with systemd)
  dbus-daemon at-spi2-core systemd
  pulseaudio pulseaudio-utils libpulse-dev opencc clang libclang-rt-14-dev
)

# One query for all packages: this runs on every start.
declare -A installed=()
while read -r name status; do
  if [ "$status" = "installed" ]; then installed[$name]=1; fi
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${debian_packages[@]}" 2>/dev/null || true)
missing=()
for p in "${debian_packages[@]}"; do
  if [ -z "${installed[$p]:-}" ]; then missing+=("$p"); fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "[install] Debian packages: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" = "0" ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if ! command -v npm >/dev/null 2>&1; then
  echo "[install] npm is missing (install Node.js 20 with npm)" >&2
  exit 1
fi
node_version="$(node --version)"
node_major="${node_version#v}"
node_major="${node_major%%.*}"
if [ "$node_major" -lt 20 ]; then
  echo "[install] Node.js 20 or newer is needed (found $(node --version))" >&2
  exit 1
fi

# npm projects: reinstall only when the lock file changed since the last install.
for dir in web resources/server tests/e2e tests/e2e/lan; do
  [ -f "$root/$dir/package-lock.json" ] || continue
  stamp="$root/$dir/node_modules/.package-lock.json"
  if [ ! -f "$stamp" ] || [ "$root/$dir/package-lock.json" -nt "$stamp" ]; then
    echo "[install] npm ci in $dir"
    (cd "$root/$dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
done
