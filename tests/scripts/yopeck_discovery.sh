#!/usr/bin/env bash
# yopeck_discover_database on a fresh headless start (no setup, no database of our own needed):
# the responder's Yo-Peck databases by name, the argument error for a missing password, and a
# connection error for a closed port well within the login time-out.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/frame.bash"
export FREETDSCONF=/dev/null

start_fake fake tds
tds_port="$(fake_field fake tds port)"

start_bridge --web-port 0 --lan-port 0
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

closed="$(free_port)"
start=$SECONDS
[[ "$(call "{\"command\":\"yopeck_discover_database\",\"args\":{\"serverUrl\":\"127.0.0.1:$closed\",\"username\":\"u\",\"password\":\"p\"}}")" == 422 ]] \
  || { cat "$work/body"; echo "a closed port did not fail"; exit 1; }
python3 -c 'import json,sys; e=json.load(open(sys.argv[1]))["error"]; assert e.startswith("bağlantı hatası: "), e' "$work/body"
(( SECONDS - start <= 16 )) || { echo "the failure took $((SECONDS - start)) s"; exit 1; }
# The password never reaches the log.
if grep -q 'yopeck-parola' "$log"; then echo "the password was logged"; exit 1; fi
echo ok
