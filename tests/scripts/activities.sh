#!/usr/bin/env bash
# The activity reads through a running program: an educator's day by the command bridge and by the
# signed-in web routes, the core reads of a fresh database, and the activity workbook downloaded
# and read back under two machine time zones.
set -euo pipefail
quorel="$1"
sql="$2"
work="$(mktemp -d)"
pid=""
stop() {
  if [[ -n "$pid" ]]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  pid=""
}
cleanup() { stop; rm -rf "$work"; }
trap cleanup EXIT
export XDG_CONFIG_HOME="$work/config" QUOREL_LOG=info
export QUOREL_DB_KEY=$(printf 'a1%.0s' $(seq 32)) QUOREL_MASTER_KEY=$(printf 'b2%.0s' $(seq 32))
export QUOREL_SERVICE_KEY=$(printf 'c3%.0s' $(seq 32))
data="$work/data"
log="$work/out.log"

fail() { cat "$log"; echo "$1"; exit 1; }

start() {  # start TZ
  for _ in 1 2 3 4 5; do
    web=$((20000 + RANDOM % 40000)); lan=$((web + 1)); bridge=$((web + 2))
    TZ="$1" "$quorel" --headless --data-dir "$data" --web-port "$web" --lan-port "$lan" --ipc-bridge "$bridge" >"$log" 2>&1 &
    pid=$!
    for _ in $(seq 150); do grep -q 'bootstrap finished\|web_server exited\|ipc bridge:' "$log" && break; sleep 0.1; done
    grep -q "web_server listening on 0.0.0.0:$web" "$log" && grep -q 'ipc bridge listening' "$log" && break
    stop
  done
  [[ -n "$pid" ]] || fail "the program never listened"
  for _ in $(seq 100); do grep -q 'bootstrap finished' "$log" && break; sleep 0.1; done
  token="$(cat "$data/ipc-bridge.token")"
}
bridge() {
  curl -sS -o "$work/body" -w '%{http_code}' -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
    --data "$1" "http://127.0.0.1:$bridge/__ipc/invoke"
}
login() {
  local status
  status="$(curl -sS -c "$work/jar" -o "$work/body" -w '%{http_code}' -H 'Content-Type: application/json' \
    -d '{"username":"admin","password":"pw"}' "http://127.0.0.1:$web/api/login")"
  [[ "$status" == 200 ]] || fail "login: $status $(cat "$work/body")"
}
web_post() {  # web_post ROUTE BODY
  curl -sS -b "$work/jar" -D "$work/headers" -o "$work/body" -w '%{http_code}' -H 'Content-Type: application/json' \
    --data "$2" "http://127.0.0.1:$web/api/$1"
}
expect() {  # expect STATUS BODY GOT
  [[ "$3" == "$1" && "$(cat "$work/body")" == "$2" ]] || fail "got $3 $(cat "$work/body"), want $1 $2"
}
# The value of cell A2 of the downloaded workbook as local "YYYY-MM-DD HH:MM:SS".
first_time_cell() {
  unzip -p "$work/web.xlsx" xl/worksheets/sheet1.xml | python3 -c '
import re, sys, datetime
xml = sys.stdin.read()
cell = re.search(r"<c r=\"A2\"[^>]*>.*?<v>([^<]*)</v>", xml)
serial = float(cell.group(1))
t = datetime.datetime(1899, 12, 30) + datetime.timedelta(days=serial)
print((t + datetime.timedelta(microseconds=500000)).replace(microsecond=0))'
}

start UTC
hash="$(python3 -c '
import base64, hashlib
salt = b"0123456789abcdef"
b64 = lambda b: base64.b64encode(b).decode().rstrip("=")
print("$pbkdf2-sha256$i=1000,l=32$" + b64(salt) + "$" + b64(hashlib.pbkdf2_hmac("sha256", b"pw", salt, 1000, 32)))')"
"$sql" "$data/quorel.db" "INSERT INTO users (username, display_name, password_hash) VALUES ('admin', 'Admin', '$hash');
INSERT INTO individuals (uuid, full_name, individual_type) VALUES ('e1', 'Ayşe', 2);
INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, server_created_at, server_updated_at) VALUES
 ('a1', 'e1', 'entry', '2025-06-02T07:00:10+03:00', 'x', 'x'), ('a2', 'e1', 'exit', '2025-06-02T07:30:00+03:00', 'x', 'x');" >/dev/null

expect 200 '[{"uuid":"e1","first_seen":"2025-06-02T07:00:10+03:00","last_seen":"2025-06-02T07:30:00+03:00","last_exit_at":"2025-06-02T07:30:00+03:00"}]' \
  "$(bridge '{"command":"get_day_individual_bounds","args":{"date":"2025-06-02","individualType":2}}')"
got="$(bridge '{"command":"query_activities","args":{"filter":{},"page":1,"pageSize":1}}')"
[[ "$got" == 200 ]] && python3 -c '
import json, sys
page = json.load(open(sys.argv[1]))
assert page["total"] == 2 and len(page["items"]) == 1 and page["items"][0]["uuid"] == "a2", page' "$work/body" \
  || fail "query_activities: $got $(cat "$work/body")"

login
expect 200 '[{"uuid":"e1","first_entry_at":"2025-06-02T07:00:00+03:00","last_exit_at":"2025-06-02T07:30:00+03:00"}]' \
  "$(web_post get_presence_for_date '{"date":"2025-06-02"}')"
expect 200 '{"entries":1,"exits":1,"educators_entered":1,"students_entered":0}' \
  "$(web_post get_daily_counts '{"start_of_day":"2025-06-02T00:00:00+03:00"}')"
expect 200 '"web"' "$(web_post get_ecop_transport '')"
expect 200 '""' "$(web_post get_external_provider 'not json')"
expect 200 'null' "$(web_post wecos_session_status '')"
expect 200 '[]' "$(web_post list_services '')"

status="$(curl -sS -b "$work/jar" -D "$work/headers" -o "$work/web.xlsx" -w '%{http_code}' -H 'Content-Type: application/json' \
  --data '{"filter":{}}' "http://127.0.0.1:$web/api/export_xlsx")"
[[ "$status" == 200 ]] || fail "export: $status"
grep -qiF 'content-disposition: attachment; filename="quorel-aktiviteler.xlsx"' "$work/headers" || fail "$(cat "$work/headers")"
grep -qiF 'content-type: application/vnd.openxmlformats-officedocument.spreadsheetml.sheet' "$work/headers" || fail "type"
unzip -l "$work/web.xlsx" | grep -qF 'xl/workbook.xml' || fail "not a workbook"
unzip -p "$work/web.xlsx" xl/sharedStrings.xml | grep -qF 'Eğitimci' || fail "no role"
# Newest first: the exit at 07:30 local is 04:30 on a machine at UTC.
[[ "$(first_time_cell)" == '2025-06-02 04:30:00' ]] || fail "UTC cell: $(first_time_cell)"

stop
start Europe/Istanbul
login
status="$(curl -sS -b "$work/jar" -o "$work/web.xlsx" -w '%{http_code}' -H 'Content-Type: application/json' \
  --data '{"filter":{}}' "http://127.0.0.1:$web/api/export_xlsx")"
[[ "$status" == 200 ]] || fail "export: $status"
[[ "$(first_time_cell)" == '2025-06-02 07:30:00' ]] || fail "Istanbul cell: $(first_time_cell)"
echo ok
