#!/usr/bin/env bash
# Runs a command under a private session bus with a throwaway gnome-keyring whose login collection
# is created and unlocked here. Nothing outside a scratch folder is read or written, no display is
# used, and the daemon and the bus end with the command (or after the time limit).
set -euo pipefail

if [ -z "${QUORVEL_KEYRING_SESSION:-}" ]; then
  export QUORVEL_KEYRING_SESSION=1
  exec timeout --kill-after=10 "${QUORVEL_KEYRING_TIMEOUT:-240}" dbus-run-session -- "$0" "$@"
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-keyring-XXXXXX")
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

export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"
export XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$scratch" "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL SSH_AUTH_SOCK

# The keyring password only guards this throwaway keyring.
printf '%s' "quorvel-test-keyring" |
  gnome-keyring-daemon --foreground --unlock --components=secrets >"$scratch/daemon.log" 2>&1 &
daemon=$!

owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
}
for _ in $(seq 1 200); do
  owned && break
  kill -0 "$daemon" 2>/dev/null || break
  sleep 0.05
done
if ! owned; then
  echo "gnome-keyring-daemon did not start:" >&2
  cat "$scratch/daemon.log" >&2
  exit 1
fi

"$@"
