#!/usr/bin/env bash
# The running application over a library of ordinary text clips (titles of about 40 characters,
# bodies of about 300 bytes): its private memory (RssAnon) and RSS with the shelf shown, and the CPU
# it spends per character typed into the shelf's search (twelve characters, typed with xdotool, less
# the CPU of an idle stretch as long). Runs in a private keyring and a private X server.
#
#   bench/typing.sh <quorvel executable> [clips, default 100000]
# A million clips take minutes to import and scan: raise QUORVEL_KEYRING_TIMEOUT and QUORVEL_X_TIMEOUT
# (seconds) and set QUORVEL_TYPING_SETTLE.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${QUORVEL_TYPING_INNER:-}" ]; then
  export QUORVEL_TYPING_INNER=1 QUORVEL_X_TIMEOUT=${QUORVEL_X_TIMEOUT:-900}
  exec "$here/tests/platform/keychain/run_with_keyring.sh" "$here/tests/support/scripts/run_with_x.sh" \
    "$0" "$(realpath "$1")" "${2:-100000}"
fi

exe=$1
clips=$2
query="customer age"  # twelve characters; the first letters match most clips
delay_ms=300

python3 - "$clips" >"$HOME/library.jsonl" <<'EOF'
import base64, json, random, sys
count = int(sys.argv[1])
random.seed(20240601)
vocabulary = ["the", "library", "meeting", "notes", "review", "draft", "quarterly", "numbers", "please", "check",
              "update", "server", "release", "customer", "invoice", "address", "tomorrow", "agenda", "design",
              "budget", "team"]
def words(size):
    text = ""
    while len(text) < size:
        if text:
            text += " "
        text += random.choice(vocabulary)
        if random.randrange(21) == 0:
            text += str(random.randrange(10000))
    return text[:size]
for i in range(count):
    title, text = words(40), words(300)
    metadata = {"id": "%08X-0000-4000-8000-%012X" % (i, i), "title": title, "text": text, "kind": "text",
                "source": "Terminal", "sourceBundle": "org.example.terminal", "timestamp": 1700000000 + i,
                "boardOrder": 0, "isSecret": False, "missingPayload": False}
    part = {"types": ["public.utf8-plain-text"],
            "dataByType": {"public.utf8-plain-text": base64.b64encode(text.encode()).decode()}}
    print(json.dumps({"record": "item", "metadata": metadata, "parts": [part]}))
print(json.dumps({"record": "end", "itemCount": count, "boardCount": 0}))
EOF
"$exe" --import <"$HOME/library.jsonl" >/dev/null
rm "$HOME/library.jsonl"

"$exe" >"$HOME/app.log" 2>&1 &
app=$!
trap 'kill $app 2>/dev/null || true; wait $app 2>/dev/null || true' EXIT
for _ in $(seq 1 600); do
  xdotool search --onlyvisible --classname quorvel >/dev/null 2>&1 && break
  sleep 0.1
done
# The first listing, search texts and name scan settle (QUORVEL_TYPING_SETTLE seconds, default 8;
# a million clips need minutes).
sleep "${QUORVEL_TYPING_SETTLE:-8}"

cpu() { awk '{print $14 + $15}' "/proc/$app/stat"; }
ticks=$(getconf CLK_TCK)
stretch=$(python3 -c "print(${#query} * $delay_ms / 1000 + 2)")

idle_start=$(cpu)
sleep "$stretch"
idle=$(($(cpu) - idle_start))

grep -E '^(VmRSS|RssAnon)' "/proc/$app/status" | sed 's/^/shelf shown: /'
typing_start=$(cpu)
# QUORVEL_TYPING_PERF=<file>: also records where the typing's time goes (perf record -g).
if [ -n "${QUORVEL_TYPING_PERF:-}" ]; then
  perf record -g -o "$QUORVEL_TYPING_PERF" -p "$app" -- sleep "$stretch" >/dev/null 2>&1 &
  recorder=$!
  sleep 0.2
fi
xdotool type --delay "$delay_ms" "$query"
sleep 2
typing=$(($(cpu) - typing_start))
if [ -n "${QUORVEL_TYPING_PERF:-}" ]; then wait "$recorder" || true; fi
grep -E '^(VmRSS|RssAnon)' "/proc/$app/status" | sed 's/^/after typing: /'
python3 -c "
ticks, typing, idle, n = $ticks, $typing, $idle, ${#query}
print(f'clips: $clips  typed: {n} characters  CPU typing: {typing * 1000 / ticks:.0f} ms  idle as long: {idle * 1000 / ticks:.0f} ms')
print(f'CPU per typed character: {(typing - idle) * 1000 / ticks / n:.1f} ms')
"
