#!/usr/bin/env bash
# Runs a command under a private bus that also stands in for the system bus, with an avahi-daemon of its
# own (loopback only, configuration in a scratch folder). When the daemon cannot start here, the command
# still runs with QUORVEL_AVAHI_UNAVAILABLE set to the reason, and its tests skip.
set -euo pipefail

if [ -z "${QUORVEL_AVAHI_SESSION:-}" ]; then
  export QUORVEL_AVAHI_SESSION=1
  exec timeout --kill-after=10 "${QUORVEL_AVAHI_TIMEOUT:-100}" dbus-run-session -- "$0" "$@"
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-avahi-XXXXXX")
daemon=""
cleanup() {
  if [ -n "$daemon" ]; then
    kill "$daemon" 2>/dev/null || true
    wait "$daemon" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

export DBUS_SYSTEM_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS"
export HOME="$scratch/home"
mkdir -p "$HOME"

cat >"$scratch/avahi-daemon.conf" <<'CONF'
[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
[reflector]
enable-reflector=no
[rlimits]
CONF

owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Avahi 2>/dev/null | grep -q 'boolean true'
}

if ! command -v avahi-daemon >/dev/null; then
  export QUORVEL_AVAHI_UNAVAILABLE="avahi-daemon is not installed"
elif avahi-daemon --check 2>/dev/null; then
  export QUORVEL_AVAHI_UNAVAILABLE="another avahi-daemon runs on this machine"
else
  avahi-daemon --no-drop-root --no-chroot --no-rlimits --no-proc-title -f "$scratch/avahi-daemon.conf" \
    >"$scratch/daemon.log" 2>&1 &
  daemon=$!
  for _ in $(seq 1 100); do
    owned && grep -q 'Server startup complete' "$scratch/daemon.log" && break
    kill -0 "$daemon" 2>/dev/null || break
    sleep 0.05
  done
  if ! owned; then
    export QUORVEL_AVAHI_UNAVAILABLE="avahi-daemon did not start: $(tail -n 3 "$scratch/daemon.log" | tr '\n' ' ')"
    daemon=""
  fi
fi

"$@"
