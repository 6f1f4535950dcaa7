#!/usr/bin/env bash
# A headless start computes a day through the command bridge: an override with a late entry, the
# comparison that stores nothing, an evening lesson of a kind without camera check, the strict
# date reader and an override stored under the full date.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/frame.bash"
export QUOREL_INITIAL_ADMIN_PASSWORD=pw
db="$data/quorel.db"

start_bridge --web-port 0
for _ in $(tenths 10); do grep -q 'bootstrap finished' "$log" && break; sleep 0.1; done
grep -q 'bootstrap finished' "$log" || { cat "$log"; echo "the bootstrap did not finish"; exit 1; }
token="$(cat "$data/ipc-bridge.token")"

call() {  # call BODY: prints the status; the answer is in $work/body
  curl -sS -o "$work/body" -w '%{http_code}' -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
    --data "$1" "http://127.0.0.1:$port/__ipc/invoke"
}
expect_in() {  # expect_in STATUS TEXT REQUEST: the answer has the status and contains the text
  local got
  got="$(call "$3")"
  [[ "$got" == "$1" ]] && grep -qF -- "$2" "$work/body" || { cat "$log"; echo "for $3: got $got $(cat "$work/body")"; exit 1; }
}

sql_run "$db" "INSERT INTO individuals (uuid, full_name, individual_type) VALUES ('e1', 'Eğitimci', 2), ('s1', 'Öğrenci', 1);
INSERT INTO plans (id, start_at, end_at, educator_zuv_uuid) VALUES (1, '2025-03-10T09:00:00+03:00', '2025-03-10T09:40:00+03:00', 'e1');
INSERT INTO plan_students (plan_id, student_zuv_uuid) VALUES (1, 's1');
INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, server_created_at, server_updated_at) VALUES
 ('a1', 'e1', 'entry', '2025-03-10T08:50:00+03:00', 'x', 'x'), ('a2', 'e1', 'exit', '2025-03-10T10:00:00+03:00', 'x', 'x'),
 ('a3', 's1', 'entry', '2025-03-10T09:07:30+03:00', 'x', 'x'), ('a4', 's1', 'exit', '2025-03-10T09:55:00+03:00', 'x', 'x');" >/dev/null

expect_in 200 '"actual_start_at":"2025-03-10T09:07:00+03:00"' \
  '{"command":"compute_actual_plans_for_date_with_overrides","args":{"date":"2025-03-10","maxForwardMinutes":20,"maxBackwardMinutes":0,"earlyFinishIgnoreEducatorExit":false,"maxEarlyStartMinutes":0}}'
grep -qF '"actual_source":"computed"' "$work/body" || { cat "$work/body"; exit 1; }
# What the computation stored, and the evening lesson for the next checks, in one run.
ask "$db" "SELECT shifted_by_uuid, substr(actual_computed_at,-6) FROM plans" \
  "INSERT INTO plans (id, start_at, end_at, educator_zuv_uuid, lesson_kind_id) VALUES (2, '2025-03-10T23:30:00+03:00', '2025-03-11T00:10:00+03:00', 'e1', 2)"
got="${answer[0]}"
[[ "$got" == $'s1\t+00:00' ]] || { echo "stored: $got"; exit 1; }

expect_in 200 '"plan_id":2' '{"command":"compute_comparison_for_date","args":{"date":"2025-03-10"}}'
[[ "$(sql_run "$db" "SELECT actual_start_at IS NULL FROM plans WHERE id = 2")" == 1 ]] || { echo "the comparison stored"; exit 1; }
expect_in 200 '"actual_end_at":"2025-03-11T00:10:00+03:00"' '{"command":"compute_actual_plans_for_date","args":{"date":"2025-03-10"}}'
got="$(sql_run "$db" "SELECT actual_end_at, actual_source FROM plans WHERE id = 2")"
[[ "$got" == $'2025-03-11T00:10:00+03:00\tassumed' ]] || { echo "stored: $got"; exit 1; }

expect_in 422 '{"error":"trailing input"}' '{"command":"compute_actual_plans_for_date","args":{"date":"2025-03-10T00:00"}}'
expect_in 200 '[]' \
  '{"command":"compute_actual_plans_for_date_with_overrides","args":{"date":"2025-3-12","maxForwardMinutes":7,"maxBackwardMinutes":0,"earlyFinishIgnoreEducatorExit":false,"maxEarlyStartMinutes":0}}'
expect_in 200 '"late_start_max_minutes":7' '{"command":"get_day_compute_override","args":{"date":"2025-03-12"}}'
expect_in 200 'null' '{"command":"get_day_compute_override","args":{"date":"2025-03-13"}}'

kill -TERM "$pid"
wait "$pid"
pid=""
echo "day compute: ok"
