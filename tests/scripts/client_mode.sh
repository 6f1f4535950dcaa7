#!/usr/bin/env bash
# Two copies on loopback: hub A with its database and a desktop user, client B with a client.json
# naming A. B forwards commands to A, follows A's events through a stop and a restart of A, and
# notices when A forgets its session. A third copy C sets client mode up against A and resets it.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/frame.bash"
pids=()
before_exit() { reap ${pids[@]+"${pids[@]}"}; }
A="$work/a" B="$work/b" C="$work/c"

fail() { for f in "$work"/*.log; do echo "== $f"; tail -n 40 "$f"; done; echo "client mode: $*"; exit 1; }
wait_log() {  # wait_log FILE TEXT [SECONDS]
  for _ in $(tenths "${3:-30}"); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  fail "never logged in $1: $2"
}

# start_hub LOG: A on its fixed web port, until its web server listens.
start_hub() {
  "$quorel" --headless --data-dir "$A" --web-port "$hub_port" --lan-port 0 >"$1" 2>&1 &
  hub_pid=$!
  pids+=("$hub_pid")
  wait_log "$1" "web_server listening on 0.0.0.0:$hub_port"
}
stop_hub() { kill -TERM "$hub_pid"; wait "$hub_pid" || true; }

# start_client NAME DIR: a copy with the command bridge; sets ${NAME}_port and ${NAME}_token.
start_client() {
  local port
  port="$(free_port)"
  "$quorel" --headless --ipc-bridge "$port" --web-port 0 --lan-port 0 --data-dir "$2" >"$work/$1.log" 2>&1 &
  pids+=("$!")
  wait_log "$work/$1.log" "ipc bridge listening"
  printf -v "$1_port" '%s' "$port"
  printf -v "$1_token" '%s' "$(cat "$2/ipc-bridge.token")"
}
# invoke NAME JSON: prints "STATUS BODY" of the command bridge's answer.
invoke() {
  local port_var="$1_port" token_var="$1_token"
  local out
  out="$(curl -sS -w ' %{http_code}' -H "Authorization: Bearer ${!token_var}" -H 'Content-Type: application/json' \
    --data "$2" "http://127.0.0.1:${!port_var}/__ipc/invoke")"
  echo "${out##* } ${out% *}"
}
expect() {  # expect NAME JSON WANT
  local got
  got="$(invoke "$1" "$2")"
  [[ "$got" == "$3" ]] || fail "$1 $2: got '$got', want '$3'"
}

# ---- hub A with a desktop user ----
hub_port="$(free_port)"
start_hub "$work/a1.log"
stop_hub
hash="$(password_hash dogru-parola)"
sql_run "$A/quorel.db" "INSERT INTO users (username, display_name, password_hash) VALUES ('ayse', 'Ayşe Yılmaz', '$hash')"
start_hub "$work/a2.log"

# ---- client B ----
mkdir -p "$B"
chmod 700 "$B"
printf '{"mode":"client","hub_url":"http://127.0.0.1:%s"}' "$hub_port" >"$B/client.json"
start_client b "$B"
# The bridge answers before the copy has read its client.json: what follows waits until it has.
wait_log "$work/b.log" "istemci modu: hub bağlantısı hazır"
events="$work/events.txt"
python3 "$(dirname "${BASH_SOURCE[0]}")/ipc_events.py" "$b_port" "$b_token" "$events" &
pids+=("$!")
wait_log "$events" "listening"
# wait_event TEXT [COUNT]: until the events seen hold TEXT at least COUNT times.
wait_event() {
  for _ in $(tenths 40); do (( $(grep -cF "$1" "$events" || true) >= ${2:-1} )) && return 0; sleep 0.1; done
  cat "$events"; fail "event never seen: $1"
}

expect b '{"command":"get_app_mode"}' '200 "client"'
expect b '{"command":"get_startup_state"}' '200 {"status":"locked"}'
[[ "$(cat "$events")" == "listening" ]] || fail "events before any sign-in: $(cat "$events")"
got="$(invoke b '{"command":"local_user_login","args":{"username":"ayse","password":"dogru-parola","remember":true,"autoLogin":true}}')"
[[ "$got" == 200* && "$got" == *'"username":"Ayşe Yılmaz"'* ]] || fail "sign-in at the hub: $got"
expect b '{"command":"get_startup_state"}' '200 {"status":"ready"}'
grep -q '"session_token_enc"' "$B/client.json" || fail "the remembered session is not sealed in client.json"

# The same answer as a signed-in POST to A itself.
curl -sS -c "$work/jar" -H 'Content-Type: application/json' \
  --data '{"username":"ayse","password":"dogru-parola","remember":false}' "http://127.0.0.1:$hub_port/api/login" >/dev/null
direct="$(curl -sS -b "$work/jar" -H 'Content-Type: application/json' --data '{}' \
  "http://127.0.0.1:$hub_port/api/sync_tenant_from_api")"
forwarded="$(invoke b '{"command":"client_api_call","args":{"command":"sync_tenant_from_api","args":{}}}')"
[[ "$forwarded" == "422 $direct" ]] || fail "forwarded '$forwarded', direct '$direct'"
expect b '{"command":"client_api_call","args":{"command":"login","args":{}}}' '422 {"error":"not_available_in_client_mode"}'

wait_event '{"event":"client_link_state","payload":{"state":"connected"}}'
info="$(invoke b '{"command":"client_info"}')"
[[ "$info" == "200 {\"hub_url\":\"http://127.0.0.1:$hub_port\",\"link_state\":\"connected\"}" ]] || fail "client_info: $info"

# A goes away and comes back on the same port.
stop_hub
wait_event '{"event":"client_link_state","payload":{"state":"reconnecting"}}'
start_hub "$work/a3.log"
wait_event '{"event":"client_link_state","payload":{"state":"connected"}}' 2
wait_event '{"event":"tenant_config_updated","payload":null}'
order="$(grep -o '"event":"[a-z_]*"' "$events" | tr '\n' ' ')"
[[ "$order" == *'"event":"client_link_state" "event":"plans_updated" "event":"tenant_config_updated"'* ]] ||
  fail "reconnection events out of order: $order"

# A ends B's session (a change of the account's password in another browser ends every other
# session of it): the next forwarded call ends B's session.
changed="$(curl -sS -b "$work/jar" -H 'Content-Type: application/json' \
  --data '{"old_password":"dogru-parola","new_password":"dogru-parola"}' \
  "http://127.0.0.1:$hub_port/api/local_user_change_own_password")"
[[ "$changed" == '{"ok":true}' ]] || fail "password change at A: $changed"
expect b '{"command":"client_api_call","args":{"command":"sync_tenant_from_api","args":{}}}' '422 {"error":"unauthorized"}'
wait_event '{"event":"client_session_expired","payload":null}'
grep -q 'session_token' "$B/client.json" && fail "client.json still holds the token: $(cat "$B/client.json")"
expect b '{"command":"get_startup_state"}' '200 {"status":"locked"}'
[[ ! -e "$B/quorel.db" ]] || fail "the client created a database"

# ---- C: setting client mode up against A, and resetting it ----
start_client c "$C"
setup() { printf '{"command":"client_setup","args":{"hubUrl":"127.0.0.1:%s","username":"ayse","password":"%s","remember":false}}' "$hub_port" "$1"; }
expect c "$(setup yanlis)" '422 {"error":"invalid_credentials"}'
[[ ! -e "$C/client.json" ]] || fail "a refused setup wrote client.json"
expect c "$(setup dogru-parola)" '200 null'
grep -q "\"hub_url\": \"http://127.0.0.1:$hub_port\"" "$C/client.json" || fail "client.json of C: $(cat "$C/client.json")"
expect c '{"command":"get_app_mode"}' '200 "client"'
expect c '{"command":"client_reset"}' '200 null'
[[ ! -e "$C/client.json" ]] || fail "client_reset left client.json"
expect c '{"command":"get_app_mode"}' '200 "hub"'
echo "client mode: ok"
