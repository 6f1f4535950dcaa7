#!/usr/bin/env bash
# Applying a plan check's results on a fresh headless start with no provider chosen: the desktop
# command and the web route refuse with "no_provider", and the day's plans, their students and
# their links stay as they were.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/serve_lib.bash"

serve
db="$data/quorel.db"
add_admin "INSERT INTO individuals (uuid, full_name, individual_type) VALUES ('e1', 'Eğitimci', 2), ('s1', 'Öğrenci', 1);
INSERT INTO plans (id, start_at, end_at, educator_zuv_uuid) VALUES (1, '2025-03-10T09:00:00+03:00', '2025-03-10T09:40:00+03:00', 'e1');
INSERT INTO plan_students (plan_id, student_zuv_uuid) VALUES (1, 's1');
INSERT INTO external_plan_links (provider, external_plan_id, zuv_plan_id, planned_start, planned_end) VALUES
 ('lila', 'L1', 1, '2025-03-10T09:00:00+03:00', '2025-03-10T09:40:00+03:00');"
login
state() {
  sql_run "$db" "SELECT (SELECT group_concat(id || start_at) FROM plans) || '|' || (SELECT count(*) FROM plan_students)
    || '|' || (SELECT group_concat(external_plan_id || zuv_plan_id) FROM external_plan_links)"
}
before="$(state)"

expect 422 '{"error":"no_provider"}' "$(bridge '{"command":"plan_check_apply_plans","args":{"start":"2025-03-10","end":"2025-03-10","expectedProvider":"","createLocalUnmatched":false,"updateOnTimeChange":false,"orphanPlanIds":[]}}')"
expect 422 '{"error":"no_provider"}' "$(bridge '{"command":"plan_check_apply_plans","args":{"start":"2025-03-10","end":"2025-03-10","expectedProvider":"lila","createLocalUnmatched":true,"updateOnTimeChange":true,"orphanPlanIds":[1]}}')"
expect 422 '{"error":"no_provider"}' "$(bridge '{"command":"plan_check_apply_saat","args":{"start":"2025-03-10","end":"2025-03-10","expectedProvider":""}}')"
expect 400 '{"error":"no_provider"}' "$(web plan_compare_apply_plans '{"start":"2025-03-10","end":"2025-03-10","expected_provider":"lila","orphan_plan_ids":[1]}')"
expect 400 '{"error":"no_provider"}' "$(web plan_check_apply_saat '{"start":"2025-03-10","end":"2025-03-10","expected_provider":"lila"}')"

[[ "$(state)" == "$before" ]] || fail "the plans changed: $(state), were $before"
echo "plan check apply: ok"
