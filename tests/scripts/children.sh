#!/usr/bin/env bash
# Every script's libraries give `running` one meaning: a child of the script's shell that still
# runs, as its jobs list it. A process that is not its child (maybe one that holds the number of
# a child it reaped) is not running to it, and reap and signal_child leave it be; its own child
# runs until it ends, and is reaped, and so does a pipeline it started, every command of it. A
# child started with its output in a file finds that file empty of an earlier child's lines.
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
# A pipeline in the background: $! is its last command; the job is every command of it.
sleep 300 | sleep 300 &
last=$!
first="$(jobs -p %+)"
running "$last" || echo "a pipeline's last command does not run"
running "$first" || echo "a pipeline's first command does not run"
signal_child TERM "$last"
for _ in $(tenths 10); do alive "$first" || alive "$last" || break; sleep 0.1; done
if alive "$first" || alive "$last"; then
  echo "a pipeline signalled runs on"
  kill -KILL "$first" "$last"
fi
reap "$last"
running "$last" && echo "a reaped pipeline runs"
# A second child logged to the file of a first: what the first wrote is gone before this shell
# reads the file again, however late the child opens it, and the child's own lines follow.
log="$(mktemp)"
echo "bootstrap finished" >"$log"
start_logged "$log" bash -c 'sleep 0.5; echo second'
second=$!
grep -q "bootstrap finished" "$log" && echo "the first child's lines are read for the second's"
wait "$second"
[[ "$(cat "$log")" == second ]] || echo "the second child's lines: $(cat "$log")"
rm -f "$log"
echo done
SCRIPT
for lib in lib/time_scale.bash lib/frame.bash serve_lib.bash start_lib.bash lib/window_lib.bash; do
  said="$(bash "$work/probe.sh" "$here/$lib" "$stranger" 2>&1 | paste -sd';')" || true
  [[ "$said" == done ]] || fail "with $lib: $said"
  alive "$stranger" || fail "with $lib the stranger was signalled"
done
echo "children: ok"
