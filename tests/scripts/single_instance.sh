#!/usr/bin/env bash
# One copy per data folder, without XDG_RUNTIME_DIR: the running copy's lock and socket lie in a
# folder of the user's own (/tmp/quorel-<uid>, mode 0700); a second start on the same folder says
# in one line on standard error which process runs it, prints nothing else and ends with 0; once
# the running copy has ended, its lock and socket are gone. Then with a runtime folder that cannot
# be used (a plain file): the copy that runs holds the lock in its data folder, and a second start
# on that folder still ends with 0 in one line naming it, while the first runs on.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/time_scale.bash"
quorel="$1"
work="$(mktemp -d)"
pid=""
cleanup() {
  [[ -z "$pid" ]] || kill -KILL "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "single instance: $*"; for f in "$work"/*.log "$work"/*.err; do [[ -f "$f" ]] && { echo "== $f"; cat "$f"; }; done; exit 1; }
unset XDG_RUNTIME_DIR
export XDG_CONFIG_HOME="$work/config"
QUOREL_LOG=info "$quorel" --headless --web-port 0 --lan-port 0 --data-dir "$work/data" >"$work/first.log" 2>&1 &
pid=$!
for _ in $(tenths 60); do grep -q 'bootstrap finished' "$work/first.log" && break; sleep 0.1; done
grep -q 'bootstrap finished' "$work/first.log" || fail "the first start did not finish its start-up"

# The lock the running copy holds, found among its open files.
lock=""
for fd in /proc/"$pid"/fd/*; do
  target="$(readlink "$fd" 2>/dev/null || true)"
  [[ "$target" == *.sock.lock ]] && { lock="$target"; break; }
done
[[ -n "$lock" ]] || fail "the running copy holds no lock file"
folder="$(dirname "$lock")"
[[ "$folder" == "/tmp/quorel-$(id -u)" ]] || fail "the lock lies in $folder"
[[ ! -L "$folder" && -d "$folder" ]] || fail "$folder is no folder"
[[ "$(stat -c '%a %u' "$folder")" == "700 $(id -u)" ]] || fail "$folder is $(stat -c '%a %u' "$folder")"
[[ -S "${lock%.lock}" ]] || fail "no socket beside the lock"

rc=0
timeout "$(scaled 60)" "$quorel" --headless --web-port 0 --lan-port 0 --data-dir "$work/data" \
  >"$work/second.out" 2>"$work/second.err" || rc=$?
[[ $rc -eq 0 ]] || fail "the second start ended with $rc"
[[ ! -s "$work/second.out" ]] || fail "the second start wrote to standard output"
[[ "$(wc -l <"$work/second.err")" -eq 1 ]] || fail "the second start wrote $(wc -l <"$work/second.err") lines"
grep -q "already running for $work/data (process $pid)" "$work/second.err" || fail "the second start did not name process $pid"
kill -0 "$pid" 2>/dev/null || fail "the running copy ended"

kill -TERM "$pid"
rc=0
wait "$pid" || rc=$?
pid=""
[[ $rc -eq 0 ]] || fail "the running copy ended with $rc"
[[ ! -e "$lock" ]] || fail "the lock file stayed: $lock"
[[ ! -e "${lock%.lock}" ]] || fail "the socket stayed"

: >"$work/not-a-folder"
export XDG_RUNTIME_DIR="$work/not-a-folder"
QUOREL_LOG=info "$quorel" --headless --web-port 0 --lan-port 0 --data-dir "$work/data" >"$work/third.log" 2>&1 &
pid=$!
for _ in $(tenths 60); do grep -q 'bootstrap finished' "$work/third.log" && break; sleep 0.1; done
grep -q 'bootstrap finished' "$work/third.log" || fail "the start without a runtime folder did not finish its start-up"
held=""
for fd in /proc/"$pid"/fd/*; do
  [[ "$(readlink "$fd" 2>/dev/null || true)" == "$work/data/quorel.lock" ]] && held=1
done
[[ -n "$held" ]] || fail "the copy without a runtime folder holds no lock in its data folder"
rc=0
timeout "$(scaled 60)" "$quorel" --headless --web-port 0 --lan-port 0 --data-dir "$work/data" \
  >"$work/fourth.out" 2>"$work/fourth.err" || rc=$?
[[ $rc -eq 0 ]] || fail "the second start without a runtime folder ended with $rc"
[[ ! -s "$work/fourth.out" ]] || fail "the second start without a runtime folder wrote to standard output"
[[ "$(wc -l <"$work/fourth.err")" -eq 1 ]] || fail "the second start without a runtime folder wrote $(wc -l <"$work/fourth.err") lines"
grep -q "another copy runs for $work/data (process $pid) but did not take this start" "$work/fourth.err" ||
  fail "the second start without a runtime folder did not name process $pid"
kill -0 "$pid" 2>/dev/null || fail "the copy without a runtime folder ended"
kill -TERM "$pid"
rc=0
wait "$pid" || rc=$?
pid=""
[[ $rc -eq 0 ]] || fail "the copy without a runtime folder ended with $rc"
echo "single instance: ok"
