#!/usr/bin/env bash
# The program's command line and what a start leaves on the machine: --help names every variable
# the README names and --version the version, both starting nothing; an unknown option is one
# line and the usage, status 2, nothing created. A data folder that another user owns ends a
# start with status 1 in one line naming it and why, nothing made in it (what another user left
# inside one: foreign_entries.sh). A taken web port or UI port ends a headless start with status 1 naming the address
# and port, and without having printed the UI address; a taken LAN port is a warning naming it.
# Each taken port is also one line of the program's own, the log off: the address, the option
# that moves it and whether the program goes on (without the LAN server it does). A
# headless start writes no autostart entry, prints the UI address on its terminal but never into
# its log, and writes no colour escapes into a file or a pipe.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/time_scale.bash"
quorel="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
pid="" holder=""
cleanup() {
  reap -KILL "$pid"
  reap "$holder"
  rm -rf "$work"
}
at_exit cleanup
fail() { echo "FAIL: $*"; exit 1; }
# A fresh home: whatever a start writes outside its data folder shows up here.
export HOME="$work/home"
unset XDG_CONFIG_HOME XDG_DATA_HOME QUOREL_LOG QUOREL_DEBUG NO_COLOR
mkdir -p "$HOME"

# ---- --help, --version, an unknown option -------------------------------------------------------
"$quorel" --help >"$work/help" 2>"$work/help.err" || fail "--help exited $?"
grep -q '^usage: quorel ' "$work/help" || fail "--help prints no usage"
# Every variable of the environment the README names (a CMake setting, -DQUOREL_..., is none, and
# neither is a variable only the build scripts read, such as QUOREL_JOBS).
for name in $(grep -oP '(?<!-D)QUOREL_[A-Z0-9_]+' "$here/../../README.md" | sort -u); do
  if ! grep -rqw "$name" "$here/../../src" "$here/../../libs" && grep -rqw "$name" "$here/../../scripts"; then continue; fi
  grep -q "$name" "$work/help" || fail "--help does not name $name, which the README names"
done
for option in --headless --data-dir --web-port --lan-port --ipc-bridge --debug --version; do
  grep -q -- "$option" "$work/help" || fail "--help does not name $option"
done
[[ "$("$quorel" --version)" =~ ^quorel\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "--version: $("$quorel" --version)"
rc=0
"$quorel" --bogus >"$work/bogus.out" 2>"$work/bogus.err" || rc=$?
[[ $rc -eq 2 ]] || fail "--bogus exited $rc"
[[ "$(head -n 1 "$work/bogus.err")" == "quorel: unknown option: --bogus" ]] || fail "--bogus said: $(cat "$work/bogus.err")"
grep -q '^usage: quorel ' "$work/bogus.err" || fail "--bogus prints no usage"
[[ ! -s "$work/bogus.out" ]] || fail "--bogus wrote to standard output"
[[ -z "$(ls -A "$HOME")" ]] || fail "--help, --version or --bogus created: $(find "$HOME")"

# ---- a data folder of another user's ---------------------------------------------------------
# refused FOLDER WHY: a start on FOLDER ends by itself with status 1 and the one line saying WHY.
refused() {
  local rc=0
  timeout "$(scaled 30)" "$quorel" --headless --web-port 0 --lan-port 0 --data-dir "$1" \
    >"$work/refused.out" 2>"$work/refused.err" || rc=$?
  [[ $rc -eq 1 ]] || { cat "$work/refused.out" "$work/refused.err"; fail "a start on $1 exited $rc"; }
  [[ "$(cat "$work/refused.err")" == "quorel: the data folder $1 is refused: $2" ]] ||
    fail "a start on $1 said: $(cat "$work/refused.err")"
  [[ ! -s "$work/refused.out" ]] || fail "a start on $1 wrote to standard output"
  [[ -z "$(ls -A "$1")" ]] || fail "a start on $1 made $(ls -A "$1")"
}
if [[ "$(id -u)" -eq 0 ]]; then
  # Only root can give a folder to another user here; root may change any folder's mode, and
  # must still not take it over.
  mkdir -m 700 "$work/theirs"
  chown 65534:65534 "$work/theirs"
  refused "$work/theirs" "it belongs to another user (uid 65534)"
  [[ "$(stat -c '%a %u' "$work/theirs")" == "700 65534" ]] || fail "the other user's folder was changed"
fi

# ---- taken ports ---------------------------------------------------------------------------------
# One listener on every address holds a port for the whole script.
python3 -c '
import socket, sys, time
s = socket.socket(); s.bind(("0.0.0.0", 0)); s.listen(1)
print(s.getsockname()[1], flush=True)
time.sleep(3600)' >"$work/held" &
holder=$!
for _ in $(tenths 10); do [[ -s "$work/held" ]] && break; sleep 0.1; done
taken="$(cat "$work/held")"
[[ -n "$taken" ]] || fail "no port held"

# ends_alone LOG ARGS...: the program must end by itself with status 1.
# ends_taken LEVEL OUT ERR ARGS...: the program, its log at LEVEL, its output in OUT and its
# standard error in ERR (the same file when both are one), ends by itself with status 1.
ends_taken() {
  local level="$1" out="$2" err="$3"
  shift 3
  if [[ "$out" == "$err" ]]; then
    QUOREL_LOG="$level" "$quorel" --headless --data-dir "$work/data" "$@" >"$out" 2>&1 &
  else
    QUOREL_LOG="$level" "$quorel" --headless --data-dir "$work/data" "$@" >"$out" 2>"$err" &
  fi
  pid=$!
  for _ in $(tenths 60); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && { cat "$err"; fail "still running with a taken port: $*"; }
  local status=0
  wait "$pid" || status=$?
  pid=""
  [[ $status -eq 1 ]] || { cat "$err"; fail "exit status $status with a taken port: $*"; }
}
ends_alone() { local log="$1"; shift; ends_taken info "$log" "$log" "$@"; }
ends_alone "$work/web.log" --web-port "$taken" --lan-port 0
grep -q "0\.0\.0\.0:$taken: Address already in use" "$work/web.log" || { cat "$work/web.log"; fail "the web port's line names no port"; }
# Its UI address would lead nowhere: a start prints it only once every server it needs listens.
if grep -q '__ipc/open#key=' "$work/web.log"; then cat "$work/web.log"; fail "a start on a taken web port printed its UI address"; fi
ends_alone "$work/ui.log" --ipc-bridge "$taken" --web-port 0 --lan-port 0
grep -q "quorel: the desktop UI cannot listen on 127\.0\.0\.1:$taken (--ipc-bridge): Address already in use" "$work/ui.log" ||
  { cat "$work/ui.log"; fail "the UI port's line names no port"; }
if grep -q $'\e' "$work/web.log" "$work/ui.log"; then fail "colour escapes in a pipe's log"; fi

# ---- a port it cannot have is said on its own output, the log off --------------------------------
# said_once ERR LINE: the program's standard error holds LINE once, and no other line of a server
# that cannot listen; its standard output (the log) holds nothing.
said_once() {
  local n
  n="$(grep -cxF "$2" "$1.err" || true)"
  [[ "$n" == 1 ]] || { cat "$1.err"; fail "said $n times, not once: $2"; }
  if grep -v -xF "$2" "$1.err" | grep -q "cannot listen"; then cat "$1.err"; fail "another line of a server that cannot listen"; fi
  [[ ! -s "$1.out" ]] || { cat "$1.out"; fail "the log is off, yet the program wrote on its output"; }
}
ends_alone_quiet() { local at="$1"; shift; ends_taken off "$at.out" "$at.err" "$@"; }
ends_alone_quiet "$work/quiet-web" --web-port "$taken" --lan-port 0
said_once "$work/quiet-web" "quorel: the web server cannot listen on 0.0.0.0:$taken (--web-port): Address already in use; the program ends"
ends_alone_quiet "$work/quiet-ui" --ipc-bridge "$taken" --web-port 0 --lan-port 0
said_once "$work/quiet-ui" "quorel: the desktop UI cannot listen on 127.0.0.1:$taken (--ipc-bridge): Address already in use; the program ends"
# The LAN server's port: the program goes on without it, and says so before its UI address.
QUOREL_LOG=off "$quorel" --headless --data-dir "$work/data" --web-port 0 --lan-port "$taken" \
  >"$work/quiet-lan.out" 2>"$work/quiet-lan.err" &
pid=$!
for _ in $(tenths 60); do
  grep -q '__ipc/open#key=' "$work/quiet-lan.err" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
grep -q '__ipc/open#key=' "$work/quiet-lan.err" || { cat "$work/quiet-lan.err"; fail "no UI address with the LAN port taken"; }
lan_line="quorel: the LAN server cannot listen on 0.0.0.0:$taken (--lan-port): Address already in use; the program goes on without it"
said_once "$work/quiet-lan" "$lan_line"
[[ "$(grep -n -m1 -xF "$lan_line" "$work/quiet-lan.err" | cut -d: -f1)" -lt "$(grep -n -m1 '__ipc/open#key=' "$work/quiet-lan.err" | cut -d: -f1)" ]] ||
  { cat "$work/quiet-lan.err"; fail "the LAN server's line comes after the UI address"; }
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=""
[[ $status -eq 0 ]] || fail "exit status $status after SIGTERM with the LAN port taken"

# ---- a headless start: a LAN port taken, the machine untouched, the secret kept off the log ------
"$quorel" --headless --debug --data-dir "$work/data" --web-port 0 --lan-port "$taken" >"$work/run.out" 2>"$work/run.err" &
pid=$!
log_file() { ls "$work"/data/logs/quorel.log.* 2>/dev/null | head -n 1 || true; }
for _ in $(tenths 60); do
  f="$(log_file)"
  [[ -n "$f" ]] && grep -q 'bootstrap finished' "$f" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
f="$(log_file)"
[[ -n "$f" ]] && grep -q 'bootstrap finished' "$f" || { cat "$work/run.err" "$f" 2>/dev/null; fail "the start never finished"; }
grep -q "local_server exited: 0\.0\.0\.0:$taken: Address already in use" "$f" || { cat "$f"; fail "the LAN port's warning names no port"; }
kill -0 "$pid" 2>/dev/null || fail "a taken LAN port ended the program"
address="$(grep -o 'http://127\.0\.0\.1:[0-9]*/__ipc/open#key=[0-9a-f]*' "$work/run.err" | head -n 1)"
[[ -n "$address" ]] || { cat "$work/run.err"; fail "no UI address on the terminal"; }
key="${address##*key=}"
[[ ${#key} -eq 64 ]] || fail "the address's key: $key"
if grep -rqF "$key" "$work/data/logs" "$work/run.out"; then fail "the UI address's key is in the log"; fi
if grep -q $'\e' "$f"; then fail "colour escapes in the log file"; fi
[[ ! -e "$HOME/.config/autostart" ]] || fail "a headless start wrote $(find "$HOME/.config/autostart")"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=""
[[ $status -eq 0 ]] || fail "exit status $status after SIGTERM"
[[ ! -e "$HOME/.config/autostart" ]] || fail "a headless run wrote $(find "$HOME/.config/autostart")"
echo "command line: ok"
