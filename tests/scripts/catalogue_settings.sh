#!/usr/bin/env bash
# A headless start with the command bridge and the web API: the service catalogue, a lesson kind
# whose camera check is switched off (today's lesson recomputed by the worker), the planning
# settings stored as HH:MM, and the first local account made before anyone can sign in.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/frame.bash"
db="$data/quorel.db"

fail() { tail -n 60 "$log"; echo "catalogue and settings: $*"; exit 1; }
wait_log() {  # wait_log TEXT
  for _ in $(tenths 30); do grep -q "$1" "$log" 2>/dev/null && return 0; sleep 0.1; done
  fail "never logged: $1"
}

# Today's lesson must still be the program's today's when the worker recomputes it: the program's
# clock is the script's, clear of its midnight.
clear_of_midnight 120
port="$(free_port)"
web="$(free_port)"
"$quorel" --headless --web-port "$web" --ipc-bridge "$port" --data-dir "$data" >"$log" 2>&1 &
pid=$!
wait_log "ipc bridge listening"
wait_log "bootstrap finished"
wait_log "web_server listening on 0.0.0.0:$web"
token="$(cat "$data/ipc-bridge.token")"

invoke() {  # invoke JSON: prints "STATUS BODY"
  local out
  out="$(curl -sS -w ' %{http_code}' -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
    --data "$1" "http://127.0.0.1:$port/__ipc/invoke")"
  echo "${out##* } ${out% *}"
}
expect() {  # expect JSON WANT
  local got
  got="$(invoke "$1")"
  [[ "$got" == "$2" ]] || fail "$1: got '$got', want '$2'"
}
post() {  # post PATH JSON: prints "STATUS BODY" of the web API's answer
  local out
  out="$(curl -sS -w ' %{http_code}' -b "$work/cookies" -c "$work/cookies" -H 'Content-Type: application/json' \
    --data "$2" "http://127.0.0.1:$web$1")"
  echo "${out##* } ${out% *}"
}
expect_web() {  # expect_web PATH JSON WANT
  local got
  got="$(post "$1" "$2")"
  [[ "$got" == "$3" ]] || fail "$1 $2: got '$got', want '$3'"
}

# ---- local accounts: the first needs no sign-in, the next ones do ----
expect '{"command":"local_user_create","args":{"displayName":"ayse","password":"parola1"}}' '200 1'
expect '{"command":"local_user_create","args":{"displayName":"bora","password":"parola2"}}' '422 {"error":"session_required"}'
got="$(invoke '{"command":"local_user_login","args":{"username":"ayse","password":"parola1","remember":false,"autoLogin":false}}')"
[[ "$got" == 200* ]] || fail "login: $got"
expect '{"command":"local_user_create","args":{"displayName":"bora","password":"parola2"}}' '200 2'
got="$(invoke '{"command":"local_user_list","args":{}}')"
[[ "$got" == 200*'"username":"ayse"'*'"username":"bora"'* && "$got" != *password* ]] || fail "list: $got"

# ---- services ----
# The note is read after the refused colour, in one run with the next seed; the service check
# goes with the lesson's seed below.
expect '{"command":"create_service","args":{"name":"Kuzey Hattı","note":"   "}}' '200 1'
expect '{"command":"update_service","args":{"id":1,"name":"Kuzey Hattı","color":"Teal","active":true}}' \
  '422 {"error":"invalid_color"}'
ask "$db" "SELECT note IS NULL FROM services" \
  "INSERT INTO individuals (uuid, full_name, individual_type) VALUES ('e1', 'Eğitimci', 2), ('s1', 'Öğrenci', 1);
INSERT INTO plans (id, start_at, end_at, educator_zuv_uuid) VALUES (1, '2020-01-06T10:00:00+03:00', '2020-01-06T10:40:00+03:00', 'e1');
INSERT INTO plan_students (plan_id, student_zuv_uuid, service_id) VALUES (1, 's1', 1);"
[[ "${answer[0]}" == 1 ]] || fail "the blank note was stored"
expect_web /api/login '{"username":"ayse","password":"parola1"}' '200 {"user_id":1,"username":"ayse"}'
expect_web /api/delete_service '{"id":1}' '400 {"error":"service_in_use"}'

# ---- a lesson kind loses its camera check: today's lesson is assumed ----
expect '{"command":"create_lesson_kind","args":{"name":"Yüzme","cameraCheck":true,"flexible":false}}' '200 5'
today="$(clock_date +%F)"
ask "$db" "SELECT count(*) FROM services" \
  "INSERT INTO plans (id, start_at, end_at, educator_zuv_uuid, lesson_kind_id) VALUES
 (2, '${today}T10:00:00+03:00', '${today}T10:40:00+03:00', 'e1', 5);
INSERT INTO plan_students (plan_id, student_zuv_uuid) VALUES (2, 's1');"
[[ "${answer[0]}" == 1 ]] || fail "the service in use was deleted"
expect '{"command":"update_lesson_kind","args":{"id":5,"name":"Yüzme","cameraCheck":false,"flexible":false,"active":true}}' \
  '200 null'
sql_until "$db" assumed 5 "SELECT actual_source FROM plans WHERE id = 2" || fail "today's lesson was not recomputed"

# ---- planning settings ----
got="$(post /api/set_planning_config '{"working_hours_start":"7:30","working_hours_end":"19:00","working_weekdays":31,"grid_minutes":15}')"
[[ "$got" == 200*'"working_hours_start":"07:30"'* ]] || fail "set_planning_config: $got"
expect_web /api/set_planning_config \
  '{"working_hours_start":"7:30","working_hours_end":"19:00","working_weekdays":31,"grid_minutes":45}' \
  '500 {"error":"internal_error"}'
got="$(post /api/get_tenant_config '{}')"
[[ "$got" == 200*'"contact_phone_enabled"'* ]] || fail "get_tenant_config: $got"

kill -TERM "$pid"
wait "$pid"
pid=""
echo "catalogue and settings: ok"
