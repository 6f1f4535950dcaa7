#!/usr/bin/env bash
# A program with every long-running task of a working day running stops cleanly on SIGINT and on
# SIGTERM: the pollers of a Zuv account, the phone link (its producer on the relay, the mDNS
# advertiser and the presence publisher), a local screen with a viewer on the LAN server, the
# lesson watcher and a window's event socket on the command bridge. It exits with status 0 and
# without a sanitizer's report, once after enabling all of it over the bridge and once after
# starting with all of it stored.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/serve_lib.bash"
vpid=""
before_exit() { reap "$vpid"; }
fail() { tail -n 120 "$log" 2>/dev/null || true; echo "stop running: $1"; exit 1; }

start_fake fake zuv tenant-check mobile-service relay --mobile presence worker
field() { fake_field fake "$@"; }
# wait_fake PYTHON_EXPR: until a line `j` of the fakes' output satisfies it (20 s at most).
wait_fake() {
  for _ in $(tenths 20); do
    python3 -c 'import json,sys
sys.exit(0 if any(eval(sys.argv[2]) for j in map(json.loads, open(sys.argv[1]))) else 1)' "$work/fake.out" "$1" &&
      return 0
    sleep 0.1
  done
  fail "never seen: $1"
}
zuv="$(field zuv url)"
presence_url="$(field presence url)"
curl -sS -o /dev/null --data '{"status":200,"body":"{\"status\":\"single\",\"kurum_adi\":\"Deneme Kurumu\",\"mernis_kodu\":\"123456\"}"}' \
  "$(field tenant-check control)/answer"
zuv_requests() { curl -sS "$zuv/__control/requests" | python3 -c 'import json,sys; print(json.load(sys.stdin)["count"])'; }
mdns_port="$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
settings=(QUOREL_MOBILE_URL="$(field mobile-service url)" QUOREL_TENANT_CHECK_URL="$(field tenant-check url)"
  QUOREL_WORKER_URL="$(field worker url)" QUOREL_MDNS_BIND="127.0.0.1:$mdns_port")

# stop_with SIGNAL: the program ends by itself within the deadline, with status 0 and no report
# of the address or leak sanitizer.
stop_with() {
  reap "$vpid"; vpid=""
  signal_child "$1" "$pid"
  for _ in $(tenths 60); do running "$pid" || break; sleep 0.1; done
  running "$pid" && fail "still running $(scaled 60) s after SIG$1"
  local rc=0
  wait "$pid" || rc=$?
  pid=""
  reap "$events_pid"
  events_pid=""
  if grep -q 'Sanitizer' "$log"; then
    sed -n '/ERROR: [A-Za-z]*Sanitizer/,$p' "$log" | grep -v '/usr/include/' | head -n 400
    echo "stop running: a sanitizer report after SIG$1"
    exit 1
  fi
  [[ $rc -eq 0 ]] || fail "exit status $rc after SIG$1"
  grep -q 'quorel stopping' "$log" || fail "no stop line after SIG$1"
}
# everything_runs: the pollers ask the Zuv server, the phone link's producer and presence are on
# the relay and the presence service, a viewer watches the screen, a window listens to events.
everything_runs() {
  local before
  before="$(zuv_requests)"
  for _ in $(tenths 10); do (( $(zuv_requests) > before )) && break; sleep 0.1; done
  (( $(zuv_requests) > before )) || fail "no poller asks the Zuv server"
  wait_fake 'j.get("relay")=="producers_open" and j["count"]>=1'
  wait_fake 'isinstance(j.get("presence"),dict) and json.loads(j["presence"]["text"]).get("port")=='"$lan"
  start_logged "$work/viewer.out" "$fake" viewer --url "ws://127.0.0.1:$lan/ws?code=$screen_code&role=consumer" --password gizli
  vpid=$!
  for _ in $(tenths 10); do grep -q '"t":"snapshot"' "$work/viewer.out" && break; sleep 0.1; done
  grep -q '"t":"snapshot"' "$work/viewer.out" || fail "viewer: $(cat "$work/viewer.out")"
  listen_events "$work/events"
}

# ---- enabled while running ----
serve "${settings[@]}"
add_admin "UPDATE app_settings SET tenant = 'Deneme Kurumu', presence_url = '$presence_url' WHERE id = 1"
expect 200 null "$(bridge "{\"command\":\"setup_credentials\",\"args\":{\"args\":{\"server_url\":\"$zuv\",\"username\":\"kurum\",\"password\":\"gizli-parola\"}}}")"
status="$(bridge '{"command":"mobile_enable","args":{}}')"
[[ "$status" == 200 ]] || fail "mobile_enable: $status $(cat "$work/body")"
login
status="$(web create_screen '{"input":{"name":"Giriş","kind":"live_feed","mode":"local","password":"gizli","role_filter":"all","name_display":"masked","enabled":true,"config_json":"{}"}}')"
[[ "$status" == 200 ]] || fail "create_screen: $status $(cat "$work/body")"
screen_code="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["access_code"])' "$work/body")"
everything_runs
stop_with INT

# ---- started with all of it stored ----
serve "${settings[@]}"
everything_runs
stop_with TERM
echo "stop running: ok"
