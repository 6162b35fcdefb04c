#!/usr/bin/env bash
# A fresh client of a large mothership with the real program, as a new user meets it: the mothership
# imports 100,003 clips (three recent, the rest 100 to 300 days old on no board) and serves them; the
# client registers it (--register-host), turns sync on and starts the application under Xvfb, and the
# client's library is read with --library-summary every 20 s until every clip has arrived.
#
#   bench/real_app_pull.sh [path of quorvel]   (default: build-bench/src/app/quorvel, a Release build)
#
# Each machine has its own private keyring session and data root; nothing of the user's is touched.
# Prints one line "seconds clips" per reading, then the total.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
exe=$(realpath "${1:-$here/build-bench/src/app/quorvel}")
keyring="$here/tests/platform/keychain/run_with_keyring.sh"
withx="$here/tests/support/scripts/run_with_x.sh"
clips=${CLIPS:-100003}
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-real-pull-XXXXXX")
mother=""
cleanup() {
  [ -n "$mother" ] && kill "$mother" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

# The import stream: one JSON record per line, then the end record.
python3 - "$clips" >"$work/stream.jsonl" <<'EOF'
import base64, json, random, sys, time, uuid
count = int(sys.argv[1])
now = time.time()
words = ["the", "library", "meeting", "notes", "review", "draft", "quarterly", "Tokyo", "please", "check",
         "update", "server", "release", "customer", "Osaka", "address", "Yamada", "agenda", "design", "budget"]
rng = random.Random(20261217)
def text(size):
    out = []
    while len(" ".join(out)) < size:
        out.append(rng.choice(words))
    return " ".join(out)[:size]
for n in range(count):
    body = text(300)
    age = 60 * (n + 1) if n < 3 else (100 + 200 * rng.random()) * 86400
    metadata = {"id": str(uuid.UUID(int=rng.getrandbits(128))).upper(), "title": text(40), "text": body,
                "kind": "text", "source": "bench", "sourceBundle": "", "timestamp": now - age, "boardOrder": 0,
                "isSecret": False, "missingPayload": False}
    part = {"types": ["public.utf8-plain-text"],
            "dataByType": {"public.utf8-plain-text": base64.b64encode(body.encode()).decode()}}
    print(json.dumps({"record": "item", "metadata": metadata, "parts": [part]}))
print(json.dumps({"record": "end", "itemCount": count, "boardCount": 0}))
EOF

# The mothership: import, pair one device, serve until this script ends.
QUORVEL_KEYRING_TIMEOUT=3600 "$keyring" bash -c '
  set -e
  "$1" --import <"$2/stream.jsonl" >"$2/import.json"
  "$1" --pair-device bench --pair-output "$2/bench.qvpair" --port "$3" >/dev/null
  touch "$2/paired"
  exec "$1" --sync-server --port "$3"
' mother "$exe" "$work" "$port" >"$work/mother.log" 2>&1 &
mother=$!
while [ ! -e "$work/paired" ]; do
  kill -0 "$mother" 2>/dev/null || { cat "$work/mother.log" >&2; exit 1; }
  sleep 1
done
echo "mothership: $(cat "$work/import.json")" >&2
certificate=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["certificateSHA256"])' "$work/bench.qvpair")
sleep 3  # the server's listener

# The client: register, sync on, the application under Xvfb, a summary every 20 s.
QUORVEL_KEYRING_TIMEOUT=3600 QUORVEL_X_TIMEOUT=3500 "$keyring" "$withx" bash -c '
  set -e
  exe=$1 work=$2 certificate=$3 clips=$4
  "$exe" --register-host "$work/bench.qvpair" --expect-certificate "$certificate" >/dev/null
  python3 - "$XDG_CONFIG_HOME/QuorvelPaste/defaults.json" <<EOF
import json, sys
path = sys.argv[1]
values = json.load(open(path))
values["syncEnabled"] = {"type": "bool", "value": True}
json.dump(values, open(path, "w"), indent=2)
EOF
  "$exe" >"$work/client.log" 2>&1 &
  app=$!
  start=$(date +%s.%N)
  while :; do
    sleep 20
    elapsed=$(python3 -c "import sys; print(round($(date +%s.%N) - $start))")
    count=$("$exe" --library-summary 2>/dev/null | python3 -c "import json,sys; print(json.load(sys.stdin)[\"items\"])" || echo "?")
    echo "$elapsed $count"
    [ "$count" = "$clips" ] && break
    kill -0 "$app" 2>/dev/null || { echo "the application ended" >&2; cat "$work/client.log" >&2; exit 1; }
  done
  kill "$app"
' client "$exe" "$work" "$certificate" "$clips"
