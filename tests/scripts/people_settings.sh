#!/usr/bin/env bash
# A person's settings through a running program: the web routes with a signed-in cookie and the
# loopback command bridge, checked in the database file with quorel-sql.
set -euo pipefail
quorel="$1"
sql="$2"
work="$(mktemp -d)"
pid=""
cleanup() {
  if [[ -n "$pid" ]]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$work/config" QUOREL_LOG=info
export QUOREL_DB_KEY=$(printf 'a1%.0s' $(seq 32)) QUOREL_MASTER_KEY=$(printf 'b2%.0s' $(seq 32))
export QUOREL_SERVICE_KEY=$(printf 'c3%.0s' $(seq 32))
data="$work/data"
log="$work/out.log"

# Free ports are not known in advance: try a few.
for _ in 1 2 3 4 5; do
  web=$((20000 + RANDOM % 40000)); lan=$((web + 1)); bridge=$((web + 2))
  "$quorel" --headless --data-dir "$data" --web-port "$web" --lan-port "$lan" --ipc-bridge "$bridge" >"$log" 2>&1 &
  pid=$!
  for _ in $(seq 150); do grep -q 'bootstrap finished\|web_server exited\|ipc bridge:' "$log" && break; sleep 0.1; done
  grep -q "web_server listening on 0.0.0.0:$web" "$log" && grep -q 'ipc bridge listening' "$log" && break
  kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true
  pid=""
done
[[ -n "$pid" ]] || { cat "$log"; echo "the program never listened"; exit 1; }
for _ in $(seq 100); do grep -q 'bootstrap finished' "$log" && break; sleep 0.1; done
token="$(cat "$data/ipc-bridge.token")"

fail() { cat "$log"; echo "$1"; exit 1; }
# web ROUTE BODY: prints the status; the answer is in $work/body.
web() {
  curl -sS -b "$work/jar" -o "$work/body" -w '%{http_code}' -H 'Content-Type: application/json' \
    --data "$2" "http://127.0.0.1:$web/api/$1"
}
bridge() {
  curl -sS -o "$work/body" -w '%{http_code}' -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
    --data "$1" "http://127.0.0.1:$bridge/__ipc/invoke"
}
expect() {  # expect STATUS BODY GOT
  [[ "$3" == "$1" && "$(cat "$work/body")" == "$2" ]] || fail "got $3 $(cat "$work/body"), want $1 $2"
}

# A fresh database has no account yet: the administrator with the password "pw", as the program
# hashes it (PBKDF2-HMAC-SHA256 in a PHC string; a few rounds are enough here).
hash="$(python3 -c '
import base64, hashlib
salt = b"0123456789abcdef"
b64 = lambda b: base64.b64encode(b).decode().rstrip("=")
print("$pbkdf2-sha256$i=1000,l=32$" + b64(salt) + "$" + b64(hashlib.pbkdf2_hmac("sha256", b"pw", salt, 1000, 32)))')"
"$sql" "$data/quorel.db" "INSERT INTO users (username, display_name, password_hash) VALUES ('admin', 'Admin', '$hash')"
status="$(curl -sS -c "$work/jar" -o "$work/body" -w '%{http_code}' -H 'Content-Type: application/json' \
  -d '{"username":"admin","password":"pw"}' "http://127.0.0.1:$web/api/login")"
[[ "$status" == 200 ]] || fail "login: $status $(cat "$work/body")"
"$sql" "$data/quorel.db" "INSERT INTO individuals(uuid,full_name,individual_type) VALUES('e1','A*i',2),('s1','B*y',1)"

expect 400 '{"kind":"visible_weekdays_invalid"}' "$(web set_individual_visible_weekdays '{"uuid":"e1","mask":300}')"
expect 200 '{"ok":true}' "$(web set_individual_visible_weekdays '{"uuid":"e1","mask":64}')"
[[ "$("$sql" "$data/quorel.db" "SELECT visible_weekdays FROM individuals WHERE uuid='e1'")" == 64 ]] || fail "mask not stored"

"$sql" "$data/quorel.db" "UPDATE individuals SET sort_order = 5 WHERE uuid='e1'"
expect 422 '{"error":"educator_role_invalid"}' \
  "$(bridge '{"command":"set_educator_sort_order","args":{"orderedUuids":["e1","s1"]}}')"
expect 500 '{"error":"internal_error"}' "$(web set_educator_sort_order '{"ordered_uuids":["e1","s1"]}')"
[[ "$("$sql" "$data/quorel.db" "SELECT sort_order FROM individuals WHERE uuid='e1'")" == 5 ]] || fail "order changed"

expect 422 '{"error":"invalid args `uuid` for command `set_individual_contact`: command set_individual_contact missing required key uuid"}' \
  "$(bridge '{"command":"set_individual_contact","args":{}}')"
expect 200 'null' "$(bridge '{"command":"set_individual_contact","args":{"uuid":"e1","phone":"  0555  "}}')"
expect 200 '"0555"' "$(web get_individual_contact '{"uuid":"e1"}')"

kill -TERM "$pid"
wait "$pid" || true
pid=""
echo "people settings: ok"
