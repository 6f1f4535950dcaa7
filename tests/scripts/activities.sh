#!/usr/bin/env bash
# The activity reads through a running program: an educator's day by the command bridge and by the
# signed-in web routes, the core reads of a fresh database, and the activity workbook downloaded
# and read back under two machine time zones, at the institution's clock in both.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/serve_lib.bash"

# The value of cell A2 of the downloaded workbook as "YYYY-MM-DD HH:MM:SS".
first_time_cell() {
  unzip -p "$work/web.xlsx" xl/worksheets/sheet1.xml | python3 -c '
import re, sys, datetime
xml = sys.stdin.read()
cell = re.search(r"<c r=\"A2\"[^>]*>.*?<v>([^<]*)</v>", xml)
serial = float(cell.group(1))
t = datetime.datetime(1899, 12, 30) + datetime.timedelta(days=serial)
print((t + datetime.timedelta(microseconds=500000)).replace(microsecond=0))'
}

serve TZ=UTC
add_admin "INSERT INTO individuals (uuid, full_name, individual_type) VALUES ('e1', 'Ayşe', 2);
INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, server_created_at, server_updated_at) VALUES
 ('a1', 'e1', 'entry', '2025-06-02T07:00:10+03:00', 'x', 'x'), ('a2', 'e1', 'exit', '2025-06-02T07:30:00+03:00', 'x', 'x');"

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
  "$(web get_presence_for_date '{"date":"2025-06-02"}')"
expect 200 '{"entries":1,"exits":1,"educators_entered":1,"students_entered":0}' \
  "$(web get_daily_counts '{"start_of_day":"2025-06-02T00:00:00+03:00"}')"
expect 200 '"web"' "$(web get_ecop_transport '')"
expect 200 '""' "$(web get_external_provider 'not json')"
expect 200 'null' "$(web wecos_session_status '')"
expect 200 '[]' "$(web list_services '')"

status="$(curl -sS -b "$work/jar" -D "$work/headers" -o "$work/web.xlsx" -w '%{http_code}' -H 'Content-Type: application/json' \
  --data '{"filter":{}}' "http://127.0.0.1:$web/api/export_xlsx")"
[[ "$status" == 200 ]] || fail "export: $status"
grep -qiF 'content-disposition: attachment; filename="quorel-aktiviteler.xlsx"' "$work/headers" || fail "$(cat "$work/headers")"
grep -qiF 'content-type: application/vnd.openxmlformats-officedocument.spreadsheetml.sheet' "$work/headers" || fail "type"
unzip -l "$work/web.xlsx" | grep -F 'xl/workbook.xml' >/dev/null || fail "not a workbook"
unzip -p "$work/web.xlsx" xl/sharedStrings.xml | grep -F 'Eğitimci' >/dev/null || fail "no role"
# Newest first: the exit at 07:30 Turkish time stays 07:30 on a machine at UTC.
[[ "$(first_time_cell)" == '2025-06-02 07:30:00' ]] || fail "UTC cell: $(first_time_cell)"

stop
serve TZ=Europe/Istanbul
login
status="$(curl -sS -b "$work/jar" -o "$work/web.xlsx" -w '%{http_code}' -H 'Content-Type: application/json' \
  --data '{"filter":{}}' "http://127.0.0.1:$web/api/export_xlsx")"
[[ "$status" == 200 ]] || fail "export: $status"
[[ "$(first_time_cell)" == '2025-06-02 07:30:00' ]] || fail "Istanbul cell: $(first_time_cell)"
echo ok
