#!/usr/bin/env bash
# One copy per data folder, without XDG_RUNTIME_DIR: the running copy's lock and socket lie in a
# folder of the user's own (/tmp/quorel-<uid>, mode 0700); a second start on the same folder says
# in one line on standard error which process runs it, prints nothing else and ends with 0; once
# the running copy has ended, its lock and socket are gone. Then with a runtime folder that must
# not be used (a plain file; a folder open to everybody, where anyone could take the socket's lock
# first or listen in its place): the copy that runs holds the lock in its data folder, its socket
# lies in /tmp/quorel-<uid> instead, and a second start on that folder is still handed over to it,
# while nothing is made in the open folder.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/time_scale.bash"
quorel="$1"
work="$(mktemp -d)"
pid=""
cleanup() {
  reap -KILL "$pid"
  rm -rf "$work"
}
at_exit cleanup
fail() { echo "single instance: $*"; for f in "$work"/*.log "$work"/*.err; do [[ -f "$f" ]] && { echo "== $f"; cat "$f"; }; done; exit 1; }
# Starts the running copy on the data folder, its log in NAME.log, and waits for its start-up.
start_copy() {
  QUOREL_LOG=info "$quorel" --headless --web-port 0 --lan-port 0 --data-dir "$work/data" >"$work/$1.log" 2>&1 &
  pid=$!
  for _ in $(tenths 60); do grep -q 'bootstrap finished' "$work/$1.log" && break; sleep 0.1; done
  grep -q 'bootstrap finished' "$work/$1.log" || fail "$2 did not finish its start-up"
}
# A second start on the same data folder: it must end at once, with status 0 and one line on
# standard error that matches PATTERN, while the running copy goes on.
second_start() {
  local rc=0
  timeout "$(scaled 60)" "$quorel" --headless --web-port 0 --lan-port 0 --data-dir "$work/data" \
    >"$work/$1.out" 2>"$work/$1.err" || rc=$?
  [[ $rc -eq 0 ]] || fail "$3 ended with $rc"
  [[ ! -s "$work/$1.out" ]] || fail "$3 wrote to standard output"
  [[ "$(wc -l <"$work/$1.err")" -eq 1 ]] || fail "$3 wrote $(wc -l <"$work/$1.err") lines"
  grep -q "$2" "$work/$1.err" || fail "$3 did not name process $pid"
  kill -0 "$pid" 2>/dev/null || fail "the running copy ended"
}
# Stops the running copy, which must end with status 0.
stop_copy() {
  kill -TERM "$pid"
  local rc=0
  wait "$pid" || rc=$?
  pid=""
  [[ $rc -eq 0 ]] || fail "$1 ended with $rc"
}
unset XDG_RUNTIME_DIR
export XDG_CONFIG_HOME="$work/config"
start_copy first "the first start"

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

second_start second "already running for $work/data (process $pid)" "the second start"
stop_copy "the running copy"
[[ ! -e "$lock" ]] || fail "the lock file stayed: $lock"
[[ ! -e "${lock%.lock}" ]] || fail "the socket stayed"

: >"$work/not-a-folder"
mkdir -m 777 "$work/open-folder"
for runtime in not-a-folder open-folder; do
  export XDG_RUNTIME_DIR="$work/$runtime"
  start_copy "$runtime" "the start with the runtime folder $runtime"
  held="" sock=""
  for fd in /proc/"$pid"/fd/*; do
    target="$(readlink "$fd" 2>/dev/null || true)"
    [[ "$target" == "$work/data/quorel.lock" ]] && held=1
    [[ "$target" == *.sock.lock ]] && sock="$target"
  done
  [[ -n "$held" ]] || fail "the copy with the runtime folder $runtime holds no lock in its data folder"
  [[ "$(dirname "$sock")" == "/tmp/quorel-$(id -u)" ]] || fail "with the runtime folder $runtime the socket's lock is $sock"
  grep -q 'XDG_RUNTIME_DIR is not a private folder of this user' "$work/$runtime.log" ||
    fail "the copy with the runtime folder $runtime did not say it was refused"
  second_start "$runtime-second" "already running for $work/data (process $pid)" \
    "the second start with the runtime folder $runtime"
  stop_copy "the copy with the runtime folder $runtime"
done
[[ -z "$(ls -A "$work/open-folder")" ]] || fail "the open runtime folder holds $(ls -A "$work/open-folder")"
echo "single instance: ok"
