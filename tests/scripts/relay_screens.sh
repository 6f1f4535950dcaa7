#!/usr/bin/env bash
# A server screen of a running program: the worker's reply names a loopback relay (quorel-fake
# relay), the runtime list shows the screen online, a viewer through the relay opens its first
# snapshot, stopping the relay turns it offline with a last_error, and it is back online once the
# relay returns on the same port.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/serve_lib.bash"
rpid=""
vpid=""
before_exit() { reap "$vpid" "$rpid"; }
fail() { cat "$log" "$work/relay.out" "$work/viewer.out" 2>/dev/null | tail -n 80; echo "relay screens: $1"; exit 1; }

# start_relay [--port N]: a relay fake; its port in $relay_port.
start_relay() {
  : >"$work/relay.out"
  [[ -p "$work/rin" ]] || mkfifo "$work/rin"
  exec 4<>"$work/rin"  # held open: the fake runs until it is killed
  "$fake" --exit-on-stdin-eof relay "$@" <"$work/rin" >"$work/relay.out" 2>"$work/relay.err" &
  rpid=$!
  for _ in $(tenths 10); do grep '"ready":true' "$work/relay.out" >/dev/null && break; sleep 0.1; done
  grep '"ready":true' "$work/relay.out" >/dev/null || fail "relay never ready: $(cat "$work/relay.err")"
  relay_port="$(fake_field relay relay port)"
}
stop_relay() { reap "$rpid"; rpid=""; }

start_relay
start_fake fake worker --relay-url "ws://127.0.0.1:$relay_port"
worker="$(fake_field fake worker url)"

serve QUOREL_WORKER_URL="$worker"
add_admin "UPDATE app_settings SET tenant = 'deneme-kurumu' WHERE id = 1"
login
status="$(web create_screen '{"input":{"name":"Salon","kind":"live_feed","mode":"server","password":"gizli","role_filter":"all","name_display":"masked","enabled":true,"config_json":"{}"}}')"
[[ "$status" == 200 ]] || fail "create: $status $(cat "$work/body")"
id="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["id"])' "$work/body")"
code="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["access_code"])' "$work/body")"

# wait_runtime PYTHON-CONDITION-ON-s [SECONDS]: polls list_screen_runtime until the screen's entry s
# satisfies it.
wait_runtime() {
  for _ in $(tenths "${2:-20}"); do
    web list_screen_runtime '{}' >/dev/null
    if python3 -c 'import json,sys
s=[x for x in json.load(open(sys.argv[1])) if x["id"]==int(sys.argv[2])]
sys.exit(0 if s and ('"$1"') else 1)' "$work/body" "$id"; then return 0; fi
    sleep 0.1
  done
  return 1
}
wait_runtime 's[0]["online"] is True' || fail "never online: $(cat "$work/body")"

open_viewer "ws://127.0.0.1:$relay_port/ws?code=$code&role=consumer"
wait_runtime 's[0]["online"] is True and s[0]["connected_peers"]==1' || fail "no viewer counted: $(cat "$work/body")"
reap "$vpid"; vpid=""

stop_relay
wait_runtime 's[0]["online"] is False and s[0]["last_error"]' || fail "still online without the relay: $(cat "$work/body")"
start_relay --port "$relay_port"
# The first attempts back off by up to 6 s, then 7, then 9.
wait_runtime 's[0]["online"] is True and s[0]["last_error"] is None' 150 || fail "not back online: $(cat "$work/body")"
echo "relay screens: ok"
