#!/usr/bin/env bash
# yopeck_discover_database on a fresh headless start (no setup, no database of our own needed):
# the responder's Yo-Peck databases by name, the argument error for a missing password, and a
# connection error for a closed port well within the login time-out.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/time_scale.bash"
quorel="$1"
fake="$3"
work="$(mktemp -d)"
pid=""
fake_pid=""
cleanup() {
  if [[ -n "$pid" ]]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  if [[ -n "$fake_pid" ]]; then kill "$fake_pid" 2>/dev/null || true; wait "$fake_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$work/config" QUOREL_LOG=info FREETDSCONF=/dev/null
data="$work/data"
log="$work/out.log"

mkfifo "$work/in"
"$fake" --exit-on-stdin-eof tds <"$work/in" >"$work/fake.out" 2>"$work/fake.err" &
fake_pid=$!
exec 3>"$work/in"
for _ in $(tenths 10); do grep -q '"ready":true' "$work/fake.out" && break; sleep 0.1; done
grep -q '"ready":true' "$work/fake.out" || { cat "$work/fake.out" "$work/fake.err"; echo "never ready"; exit 1; }
tds_port="$(python3 -c "import json,sys; print(json.loads(open(sys.argv[1]).readline())['port'])" "$work/fake.out")"

for _ in 1 2 3 4 5; do
  port=$((20000 + RANDOM % 40000))
  "$quorel" --headless --ipc-bridge "$port" --web-port 0 --lan-port 0 --data-dir "$data" >"$log" 2>&1 &
  pid=$!
  for _ in $(tenths 10); do grep -q 'ipc bridge listening\|ipc bridge:' "$log" && break; sleep 0.1; done
  grep -q 'ipc bridge listening' "$log" && break
  wait "$pid" 2>/dev/null || true
  pid=""
done
[[ -n "$pid" ]] || { cat "$log"; echo "the bridge never listened"; exit 1; }
token="$(cat "$data/ipc-bridge.token")"
call() {
  curl -sS -o "$work/body" -w '%{http_code}' -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
    --data "$1" "http://127.0.0.1:$port/__ipc/invoke"
}
expect() {  # expect STATUS BODY REQUEST
  local got
  got="$(call "$3")"
  [[ "$got" == "$1" && "$(cat "$work/body")" == "$2" ]] || {
    cat "$log"; echo "for $3: got $got $(cat "$work/body"), want $1 $2"; exit 1; }
}

# The address's database part is ignored: the listing signs in to master.
expect 200 '["YOPECK","YOPECK_2023"]' \
  "{\"command\":\"yopeck_discover_database\",\"args\":{\"serverUrl\":\"127.0.0.1:$tds_port/BASKA\",\"username\":\"yopeck\",\"password\":\"yopeck-parola\"}}"
expect 422 '{"error":"invalid args `password` for command `yopeck_discover_database`: command yopeck_discover_database missing required key password"}' \
  "{\"command\":\"yopeck_discover_database\",\"args\":{\"serverUrl\":\"127.0.0.1:$tds_port\",\"username\":\"yopeck\"}}"

closed="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')"
start=$SECONDS
[[ "$(call "{\"command\":\"yopeck_discover_database\",\"args\":{\"serverUrl\":\"127.0.0.1:$closed\",\"username\":\"u\",\"password\":\"p\"}}")" == 422 ]] \
  || { cat "$work/body"; echo "a closed port did not fail"; exit 1; }
python3 -c 'import json,sys; e=json.load(open(sys.argv[1]))["error"]; assert e.startswith("bağlantı hatası: "), e' "$work/body"
(( SECONDS - start <= 16 )) || { echo "the failure took $((SECONDS - start)) s"; exit 1; }
# The password never reaches the log.
if grep -q 'yopeck-parola' "$log"; then echo "the password was logged"; exit 1; fi
echo ok
