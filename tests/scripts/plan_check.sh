#!/usr/bin/env bash
# A plan check of a fresh headless start with no provider: the seeded day's completion through the
# command bridge with the source check given up, a range wholly in the future, and the web route's
# alias with its refusal and a run whose progress carries the caller's run id.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/serve_lib.bash"

serve
add_admin "INSERT INTO individuals (uuid, full_name, individual_type) VALUES ('e1', 'Eğitimci', 2), ('s1', 'Öğrenci', 1);
INSERT INTO plans (id, start_at, end_at, educator_zuv_uuid) VALUES (1, '2025-03-10T09:00:00+03:00', '2025-03-10T09:40:00+03:00', 'e1');
INSERT INTO plan_students (plan_id, student_zuv_uuid) VALUES (1, 's1');
INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, server_created_at, server_updated_at) VALUES
 ('a1', 'e1', 'entry', '2025-03-10T08:50:00+03:00', 'x', 'x'), ('a2', 'e1', 'exit', '2025-03-10T10:00:00+03:00', 'x', 'x'),
 ('a3', 's1', 'entry', '2025-03-10T09:07:30+03:00', 'x', 'x'), ('a4', 's1', 'exit', '2025-03-10T09:55:00+03:00', 'x', 'x');"
login

status="$(bridge '{"command":"plan_check_run","args":{"start":"2025-03-08","end":"2025-03-10","checks":{"source":true,"completion":true}}}')"
[[ "$status" == 200 ]] || fail "run: $status $(cat "$work/body")"
python3 - "$work/body" <<'PY' || fail "the report: $(cat "$work/body")"
import json, sys
text = open(sys.argv[1], encoding="utf-8").read()
report = json.loads(text)
assert report["provider"] == "", report["provider"]
assert report["checks"] == {"source": False, "saat": False, "completion": True, "coverage": False}
assert report["skipped"] == [{"check": "source", "reason": "no_provider", "detail": None}]
assert '"totals":{"days":3,"days_not_evaluated":0,' in text
assert '"checks":{"source":false,"saat":false,"completion":true,"coverage":false}' in text
days = report["days"]
assert [d["date"] for d in days] == ["2025-03-08", "2025-03-09", "2025-03-10"]
assert all(d["source"] is None and d["completion"] is not None for d in days)
assert days[2]["completion"]["checked"] + days[2]["completion"]["camera_less"] == 1, days[2]["completion"]
PY

expect 422 '{"error":"future_range"}' \
  "$(bridge '{"command":"plan_check_run","args":{"start":"2030-01-01","end":"2030-01-02","checks":[false,false,true]}}')"
expect 400 '{"error":"range_invalid"}' \
  "$(web plan_compare_run '{"start":"2025-03-10","end":"2025-03-09","checks":{"coverage":true}}')"
expect 400 '{"error":"no_checks"}' "$(web plan_check_run '{"start":"2025-03-10","end":"2025-03-10"}')"

listen_events "$work/events"
status="$(web plan_compare_run '{"start":"2025-03-10","end":"2025-03-10","checks":{"coverage":true},"run_id":"w1"}')"
[[ "$status" == 200 ]] || fail "web run: $status $(cat "$work/body")"
grep -F '"totals":{"days":1,' "$work/body" >/dev/null || fail "web report: $(cat "$work/body")"
wait_event '"run_id":"w1"'
grep -F '"phase":"coverage"' "$events" >/dev/null || { cat "$events"; fail "no coverage progress"; }

stop
echo "plan check: ok"
