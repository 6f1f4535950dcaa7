# The frame of the scripts that start the program or the fakes (sourced at the top level, so that
# it sees the script's arguments): the binaries ctest passes (quorel, quorel-sql, quorel-fake), a
# scratch folder, and an exit that ends what the script started and removes the folder.
source "$(dirname "${BASH_SOURCE[0]}")/time_scale.bash"
source "$(dirname "${BASH_SOURCE[0]}")/sql.bash"
quorel="${1:-}"
sql="${2:-}"
fake="${3:-}"
work="$(mktemp -d)"
# The program's settings folder, data folder and output, where a script does not name its own.
export XDG_CONFIG_HOME="$work/config" QUOREL_LOG=info
data="$work/data"
log="$work/out.log"
pid=""
fake_pids=()

# On exit: the script's own before_exit if it has one (what it started besides), then the program
# ($pid, or the stop of serve_lib.bash), then the fakes, then the folder.
frame_stop() { reap "$pid"; pid=""; }
frame_exit() {
  if declare -F before_exit >/dev/null; then before_exit; fi
  frame_stop
  reap ${fake_pids[@]+"${fake_pids[@]}"}
  rm -rf "$work"
}
at_exit frame_exit

# start_fake NAME MODE...: quorel-fake with the modes, its lines in $work/NAME.out and its errors
# in $work/NAME.err, until it is ready. Its standard input is a fifo this script holds open, so the
# fake also ends when the script does.
start_fake() {
  local name="$1" fd
  shift
  mkfifo "$work/$name.in"
  "$fake" --exit-on-stdin-eof "$@" <"$work/$name.in" >"$work/$name.out" 2>"$work/$name.err" &
  fake_pids+=("$!")
  exec {fd}>"$work/$name.in"
  for _ in $(tenths 10); do grep -q '"ready":true' "$work/$name.out" && return 0; sleep 0.1; done
  cat "$work/$name.out" "$work/$name.err"
  echo "quorel-fake $* never ready"
  exit 1
}

# fake_field NAME MODE KEY: KEY of the line that MODE printed in $work/NAME.out (its address, say).
fake_field() {
  python3 -c 'import json,sys
for l in open(sys.argv[1]):
  j = json.loads(l)
  if j.get("mode") == sys.argv[2]: print(j[sys.argv[3]])' "$work/$1.out" "$2" "$3"
}

# start_bridge ARG...: the program headless with its command bridge on a free port ($port) and the
# ARGs (its other ports, say), its output in $log, until the bridge listens. Free ports are not
# known in advance: a few are tried.
start_bridge() {
  for _ in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 40000))
    "$quorel" --headless --ipc-bridge "$port" "$@" --data-dir "$data" >"$log" 2>&1 &
    pid=$!
    for _ in $(tenths 10); do grep -q 'ipc bridge listening\|ipc bridge:' "$log" && break; sleep 0.1; done
    grep -q 'ipc bridge listening' "$log" && return 0
    wait "$pid" 2>/dev/null || true
    pid=""
  done
  cat "$log"
  echo "the bridge never listened"
  exit 1
}

# free_port: a loopback TCP port that nobody held a moment ago (and that nobody listens on), and
# that this script was not given before: the system may give a port it just freed to the next ask.
free_port() {
  python3 -c 'import os, socket, sys
given = set(open(sys.argv[1]).read().split()) if os.path.exists(sys.argv[1]) else set()
while True:
  s = socket.socket(); s.bind(("127.0.0.1", 0)); port = str(s.getsockname()[1]); s.close()
  if port not in given: break
open(sys.argv[1], "a").write(port + "\n")
print(port)' "$work/ports-given"
}

# password_hash PASSWORD: PASSWORD as the program stores it (PBKDF2-HMAC-SHA256 in a PHC string);
# a few rounds are enough for a test's account.
password_hash() {
  python3 -c '
import base64, hashlib, sys
salt = b"0123456789abcdef"
b64 = lambda b: base64.b64encode(b).decode().rstrip("=")
print("$pbkdf2-sha256$i=1000,l=32$" + b64(salt) + "$" + b64(hashlib.pbkdf2_hmac("sha256", sys.argv[1].encode(), salt, 1000, 32)))' "$1"
}

# open_viewer URL: quorel-fake viewer on a screen's socket with the screen password "gizli", its
# lines in $work/viewer.out and its pid in $vpid, until the first snapshot: a handshake first, then
# a live_feed snapshot whose payload opened. Else the script's own fail ends it.
open_viewer() {
  start_logged "$work/viewer.out" "$fake" viewer --url "$1" --password gizli
  vpid=$!
  for _ in $(tenths 10); do grep -q '"t":"snapshot"' "$work/viewer.out" && break; sleep 0.1; done
  python3 -c 'import json,sys
lines=[json.loads(l) for l in open(sys.argv[1])]
assert lines[0]["t"]=="handshake", lines[0]
snap=[l for l in lines if l["t"]=="snapshot"][0]
assert snap["message"]["kind"]=="live_feed", snap
assert isinstance(snap["opened"], dict), snap' "$work/viewer.out" || fail "viewer: $(cat "$work/viewer.out")"
}
