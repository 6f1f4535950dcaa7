# Shared by the scripts that drive a running program through its web port and its command bridge
# (sourced at the top level, not a test of its own): the frame of lib/frame.bash, whose exit stops
# the program as stop does.
source "$(dirname "${BASH_SOURCE[0]}")/lib/frame.bash"
export QUOREL_DB_KEY=$(printf 'a1%.0s' $(seq 32)) QUOREL_MASTER_KEY=$(printf 'b2%.0s' $(seq 32))
export QUOREL_SERVICE_KEY=$(printf 'c3%.0s' $(seq 32))
# The lesson watcher pushes today's due lessons to the mobile service: nowhere but the loopback
# (nobody listens on port 9) unless a script names its own fake.
export QUOREL_MOBILE_URL="http://127.0.0.1:9"
# The phone link's LAN announcement answers on the loopback only, never on the machine's LAN.
export QUOREL_MDNS_BIND="127.0.0.1:0"
events_pid=""

# stop: the program ends on SIGTERM. One that does not end in time fails the script with its
# threads' stacks (where gdb is installed), instead of hanging it until ctest's time-out.
stop() {
  reap "$events_pid"
  events_pid=""
  if [[ -n "$pid" ]]; then
    signal_child TERM "$pid"
    for _ in $(tenths 60); do running "$pid" || break; sleep 0.1; done
    if running "$pid"; then
      local stuck="$pid"
      pid=""
      if command -v gdb >/dev/null; then gdb -batch -p "$stuck" -ex 'thread apply all bt' 2>&1 | tail -n 300; fi
      kill -9 "$stuck" 2>/dev/null || true
      wait "$stuck" 2>/dev/null || true
      fail "the program did not end within $(scaled 60) s of SIGTERM"
    fi
    wait "$pid" 2>/dev/null || true
  fi
  pid=""
}
frame_stop() { stop; }
fail() { cat "$log" 2>/dev/null || true; echo "$1"; exit 1; }

# serve [NAME=VALUE...]: the program headless on the web, LAN and bridge ports, the arguments in
# its environment. Free ports are not known in advance: a few are tried.
serve() {
  # What the attempts given up on a taken port logged, for a test that looks for a line the first
  # attempt wrote (a change of files it made once).
  : >"$log.tried"
  for _ in 1 2 3 4 5; do
    web=$((20000 + RANDOM % 40000)); lan=$((web + 1)); bridge=$((web + 2))
    start_logged "$log" env "$@" "$quorel" --headless --data-dir "$data" --web-port "$web" --lan-port "$lan" --ipc-bridge "$bridge"
    pid=$!
    for _ in $(tenths 15); do grep -q 'bootstrap finished\|web_server exited\|ipc bridge:' "$log" && break; sleep 0.1; done
    grep -q "web_server listening on 0.0.0.0:$web" "$log" && grep -q 'ipc bridge listening' "$log" &&
      grep -q "local_server listening on 0.0.0.0:$lan" "$log" && break
    cat "$log" >>"$log.tried"
    stop
  done
  [[ -n "$pid" ]] || fail "the program never listened"
  for _ in $(tenths 10); do grep -q 'bootstrap finished' "$log" && break; sleep 0.1; done
  token="$(cat "$data/ipc-bridge.token")"
}

# bridge ARGS / web ROUTE BODY: print the status; the answer is in $work/body, the web answer's
# headers in $work/headers.
bridge() {
  curl -sS -o "$work/body" -w '%{http_code}' -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
    --data "$1" "http://127.0.0.1:$bridge/__ipc/invoke"
}
web() {
  curl -sS -b "$work/jar" -D "$work/headers" -o "$work/body" -w '%{http_code}' -H 'Content-Type: application/json' \
    --data "$2" "http://127.0.0.1:$web/api/$1"
}
expect() {  # expect STATUS BODY GOT
  [[ "$3" == "$1" && "$(cat "$work/body")" == "$2" ]] || fail "got $3 $(cat "$work/body"), want $1 $2"
}

# A fresh database has no account yet: the administrator "admin" with the password "pw".
# add_admin [SQL...]: the script's own seed statements, if any, go in the same run.
add_admin() {
  local hash
  hash="$(password_hash pw)"
  sql_run "$data/quorel.db" "INSERT INTO users (username, display_name, password_hash) VALUES ('admin', 'Admin', '$hash')" "$@" >/dev/null
}
# login: the administrator's session cookie into $work/jar.
login() {
  local status
  status="$(curl -sS -c "$work/jar" -o "$work/body" -w '%{http_code}' -H 'Content-Type: application/json' \
    -d '{"username":"admin","password":"pw"}' "http://127.0.0.1:$web/api/login")"
  [[ "$status" == 200 ]] || fail "login: $status $(cat "$work/body")"
}

# listen_events FILE: the window's events of the running program (the bridge's WebSocket), one
# payload a line into FILE, until stop.
listen_events() {
  events="$1"
  : >"$events"
  python3 "$(dirname "${BASH_SOURCE[0]}")/ipc_events.py" "$bridge" "$token" "$events" &
  events_pid=$!
  for _ in $(tenths 10); do grep 'listening' "$events" >/dev/null && return 0; sleep 0.1; done
  fail "the event socket never opened"
}
# wait_event TEXT [COUNT]: until the events seen hold TEXT at least COUNT times (40 s at most).
wait_event() {
  for _ in $(tenths 40); do (( $(grep -cF -- "$1" "$events" || true) >= ${2:-1} )) && return 0; sleep 0.1; done
  cat "$events"; fail "event never seen: $1"
}
