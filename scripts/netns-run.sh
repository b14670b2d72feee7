#!/usr/bin/env bash
# Runs a command inside a fresh private network namespace: only a loopback
# interface, with multicast enabled so LAN discovery stays on this machine.
# Usage: scripts/netns-run.sh <command> [args...]
set -euo pipefail
if [ $# -eq 0 ]; then
  echo "usage: $0 <command> [args...]" >&2
  exit 2
fi
if [ "${TAVRIN_IN_NETNS:-}" = "1" ]; then
  exec "$@"
fi
unshare_flags=(-n)
if [ "$(id -u)" != "0" ]; then
  # Unprivileged: a user namespace makes the network namespace possible.
  unshare_flags=(-r -n)
fi
exec unshare "${unshare_flags[@]}" -- bash -c '
  set -e
  ip link set lo up
  ip link set lo multicast on
  ip route add 224.0.0.0/4 dev lo 2>/dev/null || true
  export TAVRIN_IN_NETNS=1
  exec "$@"
' netns-run "$@"
