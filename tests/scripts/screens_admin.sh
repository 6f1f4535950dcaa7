#!/usr/bin/env bash
# Display screens through a running program: a screen created over the web is stored and
# registered, signed, with the loopback worker; a refused registration or a missing service key
# leaves no row. Each run of the program gets a worker fake of its own.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/frame.bash"
stop_all() {
  reap "$pid" ${fake_pids[@]+"${fake_pids[@]}"}
  pid=""
  fake_pids=()
}
export QUOREL_DB_KEY=$(printf 'a1%.0s' $(seq 32)) QUOREL_MASTER_KEY=$(printf 'b2%.0s' $(seq 32))
key=$(printf 'c3%.0s' $(seq 32))
fail() { cat "$log" "$work/fake.out" 2>/dev/null; echo "$1"; exit 1; }

# worker_fake [ARGS...]: the worker fake with the service key; sets $worker and $control.
worker_fake() {
  rm -f "$work/fake.in" "$work/fake.out"
  QUOREL_SERVICE_KEY="$key" start_fake fake worker "$@"
  worker="$(fake_field fake worker url)"
  control="$worker/__control"
}

# start_program WITH_KEY: the headless program against the fake, signed in as the administrator.
start_program() {
  if [[ "$1" == yes ]]; then export QUOREL_SERVICE_KEY="$key"; else unset QUOREL_SERVICE_KEY; fi
  export QUOREL_WORKER_URL="$worker"
  for _ in 1 2 3 4 5; do
    web=$((20000 + RANDOM % 40000)); lan=$((web + 1))
    "$quorel" --headless --data-dir "$data" --web-port "$web" --lan-port "$lan" >"$log" 2>&1 &
    pid=$!
    for _ in $(tenths 15); do grep -q 'bootstrap finished\|web_server exited' "$log" && break; sleep 0.1; done
    grep -q "web_server listening on 0.0.0.0:$web" "$log" && break
    reap "$pid"
    pid=""
  done
  [[ -n "$pid" ]] || fail "the program never listened"
  # The administrator and the tenant on the first start, in one run; later starts find them.
  local hash
  hash="$(password_hash pw)"
  sql_run "$data/quorel.db" "INSERT OR IGNORE INTO users (username, display_name, password_hash) VALUES ('admin', 'Admin', '$hash')" \
    "UPDATE app_settings SET tenant = 'deneme-kurumu' WHERE id = 1 AND tenant IS NOT 'deneme-kurumu'" >/dev/null
  local status
  status="$(curl -sS -c "$work/jar" -o "$work/body" -w '%{http_code}' -H 'Content-Type: application/json' \
    -d '{"username":"admin","password":"pw"}' "http://127.0.0.1:$web/api/login")"
  [[ "$status" == 200 ]] || fail "login: $status $(cat "$work/body")"
}

create() {
  curl -sS -b "$work/jar" -o "$work/body" -w '%{http_code}' -H 'Content-Type: application/json' \
    --data '{"input":{"name":"Giriş","kind":"live_feed","mode":"server","password":"gizli","role_filter":"all","name_display":"masked","enabled":true,"config_json":"{}"}}' \
    "http://127.0.0.1:$web/api/create_screen"
}
screens() { sql_run "$data/quorel.db" "SELECT count(*) FROM screens"; }
registrations() {  # registrations SIGNED: how many POST /screens/register the fake saw (all, or signed ones)
  curl -sS "$control/journal" | python3 -c 'import json,sys
j=json.load(sys.stdin)
print(sum(1 for r in j if r["method"]=="POST" and r["path"]=="/screens/register" and (sys.argv[1]=="all" or r["signature_ok"])))' "$1"
}

# A registered screen.
worker_fake
start_program yes
status="$(create)"
[[ "$status" == 200 ]] || fail "create: $status $(cat "$work/body")"
python3 -c 'import json,sys
d=json.load(open(sys.argv[1]))
assert len(d["access_code"])==8, d
assert d["password"]=="", d' "$work/body" || fail "create answered $(cat "$work/body")"
[[ "$(screens)" == 1 ]] || fail "no screen row"
[[ "$(registrations signed)" == 1 && "$(registrations all)" == 1 ]] || fail "registration not signed: $(curl -sS "$control/journal")"
stop_all

# The worker refuses: nothing stays.
worker_fake --register-status 409
start_program yes
status="$(create)"
[[ "$status" == 500 && "$(cat "$work/body")" == '{"error":"internal_error"}' ]] || fail "refused create: $status $(cat "$work/body")"
[[ "$(screens)" == 1 ]] || fail "a refused screen was kept"
[[ "$(registrations all)" == 1 ]] || fail "the refused registration was not sent"
stop_all

# No service key: nothing is sent and nothing stored.
worker_fake
start_program no
status="$(create)"
[[ "$status" == 500 && "$(cat "$work/body")" == '{"error":"internal_error"}' ]] || fail "keyless create: $status $(cat "$work/body")"
[[ "$(screens)" == 1 ]] || fail "a keyless screen was stored"
[[ "$(curl -sS "$control/journal")" == '[]' ]] || fail "the worker was called without a key: $(curl -sS "$control/journal")"
stop_all
echo "screens admin: ok"
