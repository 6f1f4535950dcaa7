#!/usr/bin/env bash
# Every script's libraries give `running` one meaning: a child of the script's shell that still
# runs, as its jobs list it. A process that is not its child (maybe one that holds the number of
# a child it reaped) is not running to it, and reap and signal_child leave it be; its own child
# runs until it ends, and is reaped.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/time_scale.bash"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
stranger=""
at_exit 'reap "$stranger"; rm -rf "$work"'
fail() { echo "children: $*"; exit 1; }

# A process of this script's, no child of the shells below.
sleep 300 &
stranger=$!
cat >"$work/probe.sh" <<'SCRIPT'
set -euo pipefail
lib="$1" stranger="$2"
shift 2
source "$lib"
running "$stranger" && echo "a stranger runs"
signal_child TERM "$stranger"
reap "$stranger"
sleep 300 &
own=$!
running "$own" || echo "its own child does not run"
reap "$own"
running "$own" && echo "a reaped child runs"
echo done
SCRIPT
for lib in lib/time_scale.bash lib/frame.bash serve_lib.bash start_lib.bash lib/window_lib.bash; do
  said="$(bash "$work/probe.sh" "$here/$lib" "$stranger" 2>&1 | paste -sd';')" || true
  [[ "$said" == done ]] || fail "with $lib: $said"
  alive "$stranger" || fail "with $lib the stranger was signalled"
done
echo "children: ok"
