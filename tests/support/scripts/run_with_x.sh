#!/usr/bin/env bash
# Runs a command against a private X server (Xvfb on a free display) with a window manager
# (openbox, for the EWMH hints), in a scratch HOME and XDG folders. The real display, home and
# keyring are never used; the server and the window manager end with the command or the time limit.
# The screen is 1600x900x24 unless QUORVEL_X_SCREEN names another (e.g. 1280x720x24).
set -euo pipefail

if [ -z "${QUORVEL_X_SESSION:-}" ]; then
  export QUORVEL_X_SESSION=1
  # Inside a private keyring session (run_with_keyring.sh) its bus is kept, so the keyring is reachable.
  if [ -n "${QUORVEL_KEYRING_SESSION:-}" ]; then
    exec timeout --kill-after=10 "${QUORVEL_X_TIMEOUT:-300}" "$0" "$@"
  fi
  exec timeout --kill-after=10 "${QUORVEL_X_TIMEOUT:-300}" dbus-run-session -- "$0" "$@"
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-x-XXXXXX")
server="" manager=""
cleanup() {
  for pid in $manager $server; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"
export XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$scratch" "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY GNOME_KEYRING_CONTROL SSH_AUTH_SOCK

# -displayfd picks a free display number and reports it once the server listens. A loaded machine
# can take a while to start a server, and now and then one never reports: wait up to 40 s, then
# start another, three times in all.
start_server() {
  exec {displayfd}<> <(:)
  Xvfb -displayfd "$displayfd" -screen 0 "${QUORVEL_X_SCREEN:-1600x900x24}" -nolisten tcp -noreset >"$scratch/xvfb.log" 2>&1 &
  server=$!
  number=""
  for _ in $(seq 1 400); do
    if read -r -t 0.1 -u "$displayfd" number && [ -n "$number" ]; then break; fi
    kill -0 "$server" 2>/dev/null || break
  done
  exec {displayfd}<&-
  [ -n "$number" ] && return 0
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  server=""
  return 1
}
for attempt in 1 2 3; do
  start_server && break
  echo "Xvfb did not start (attempt $attempt)" >&2
  cat "$scratch/xvfb.log" >&2
done
[ -n "$number" ] || exit 1
export DISPLAY=":$number" QT_QPA_PLATFORM=xcb

openbox --sm-disable >"$scratch/openbox.log" 2>&1 &
manager=$!
# The manager announces itself before it has taken its key bindings and managed the screen; the
# client list is set at the end of its start, and a key pressed before then can be lost.
for _ in $(seq 1 600); do
  xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done

"$@"
