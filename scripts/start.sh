#!/usr/bin/env bash
# Installs, builds and starts the desktop application (which starts the local
# server). By default the shell runs in a private network namespace, as this
# workplace requires; pass --host-network to run it on the machine's network.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
host_network=0
args=()
for a in "$@"; do
  case "$a" in
    --host-network) host_network=1 ;;
    *) args+=("$a") ;;
  esac
done
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
bin="${TAVRIN_BUILD_DIR:-$root/build}/shell/tavrin-desktop"
if [ "$(id -u)" = "0" ]; then
  # The web engine refuses to start its sandbox as root.
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "[start] no display found; starting under a virtual X server (xvfb-run)"
  runner=(xvfb-run -a -s "-screen 0 1920x1080x24")
else
  runner=()
fi
if [ "$host_network" = 1 ]; then
  exec "${runner[@]}" "$bin" "${args[@]}"
fi
exec "$root/scripts/netns-run.sh" "${runner[@]}" "$bin" "${args[@]}"
