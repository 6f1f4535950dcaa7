#!/usr/bin/env bash
# The LAN server of a running program: /config names the worker, a manifest for a valid code,
# a diagnostic report appended to diag.log, and a local screen created over the web whose viewer
# (quorel-fake viewer) opens its first snapshot while the runtime list shows it online with one
# viewer.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/frame.bash"
vpid=""
before_exit() { reap "$vpid"; }
export QUOREL_DB_KEY=$(printf 'a1%.0s' $(seq 32)) QUOREL_MASTER_KEY=$(printf 'b2%.0s' $(seq 32))
key=$(printf 'c3%.0s' $(seq 32))
fail() { cat "$log" "$work/fake.out" "$work/viewer.out" 2>/dev/null | tail -n 80; echo "lan screens: $1"; exit 1; }

# The worker names the loopback presence service of the same command line: nothing the program
# is handed resolves a name off this machine.
QUOREL_SERVICE_KEY="$key" start_fake fake worker presence
worker="$(fake_field fake worker url)"

export QUOREL_SERVICE_KEY="$key" QUOREL_WORKER_URL="$worker"
for _ in 1 2 3 4 5; do
  web=$((20000 + RANDOM % 40000)); lan=$((web + 1))
  "$quorel" --headless --data-dir "$data" --web-port "$web" --lan-port "$lan" >"$log" 2>&1 &
  pid=$!
  for _ in $(tenths 15); do grep -q 'bootstrap finished\|web_server exited' "$log" && break; sleep 0.1; done
  grep -q "web_server listening on 0.0.0.0:$web" "$log" && grep -q "local_server listening on 0.0.0.0:$lan" "$log" && break
  reap "$pid"
  pid=""
done
[[ -n "$pid" ]] || fail "the program never listened"

# ---- the LAN server's own routes ----
got="$(curl -sS "http://127.0.0.1:$lan/config" | python3 -c 'import json,sys; print(json.load(sys.stdin)["worker_url"])')"
[[ "$got" == "$worker" ]] || fail "/config worker_url '$got', want '$worker'"
ctype="$(curl -sS -o /dev/null -w '%{content_type}' "http://127.0.0.1:$lan/manifest/ABCDEFGH")"
[[ "$ctype" == "application/manifest+json; charset=utf-8" ]] || fail "manifest content type '$ctype'"
status="$(curl -sS -o /dev/null -w '%{http_code}' -H 'Content-Type: application/json' --data '{"b":1,"a":"x"}' "http://127.0.0.1:$lan/diag")"
[[ "$status" == 200 ]] || fail "/diag answered $status"
[[ "$(wc -l <"$data/diag.log")" == 1 && "$(cat "$data/diag.log")" == '{"a":"x","b":1}' ]] || fail "diag.log: $(cat "$data/diag.log")"

# ---- a local screen and its viewer ----
hash="$(password_hash pw)"
sql_run "$data/quorel.db" "INSERT INTO users (username, display_name, password_hash) VALUES ('admin', 'Admin', '$hash')" \
  "UPDATE app_settings SET tenant = 'deneme-kurumu' WHERE id = 1" >/dev/null
status="$(curl -sS -c "$work/jar" -o "$work/body" -w '%{http_code}' -H 'Content-Type: application/json' \
  -d '{"username":"admin","password":"pw"}' "http://127.0.0.1:$web/api/login")"
[[ "$status" == 200 ]] || fail "login: $status $(cat "$work/body")"
status="$(curl -sS -b "$work/jar" -o "$work/body" -w '%{http_code}' -H 'Content-Type: application/json' \
  --data '{"input":{"name":"Giriş","kind":"live_feed","mode":"local","password":"gizli","role_filter":"all","name_display":"masked","enabled":true,"config_json":"{}"}}' \
  "http://127.0.0.1:$web/api/create_screen")"
[[ "$status" == 200 ]] || fail "create: $status $(cat "$work/body")"
read -r id code < <(python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(d["id"], d["access_code"])' "$work/body")

open_viewer "ws://127.0.0.1:$lan/ws?code=$code&role=consumer"

runtime() {
  curl -sS -b "$work/jar" -H 'Content-Type: application/json' --data '{}' "http://127.0.0.1:$web/api/list_screen_runtime"
}
ok=""
for _ in $(tenths 5); do
  if runtime | python3 -c 'import json,sys
s=[x for x in json.load(sys.stdin) if x["id"]==int(sys.argv[1])]
sys.exit(0 if s and s[0]["online"] and s[0]["connected_peers"]==1 else 1)' "$id"; then ok=1; break; fi
  sleep 0.1
done
[[ -n "$ok" ]] || fail "runtime list: $(runtime)"

# Every service address the program was handed is on this machine.
presence_url="$(fake_field fake presence url)"
addresses="$(sql_run "$data/quorel.db" "SELECT coalesce(relay_url, ''), coalesce(presence_url, '') FROM app_settings")"
[[ "$(cut -f2 <<<"$addresses")" == "$presence_url" ]] || fail "presence address '$addresses', want '$presence_url'"
[[ "$(cut -f1 <<<"$addresses")" == ws://127.0.0.1:* ]] || fail "relay address '$addresses'"
echo "lan screens: ok"
