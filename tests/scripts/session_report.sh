#!/usr/bin/env bash
# The session report through a running program: one person's detail and both workbooks written by
# the command bridge and converted by LibreOffice to prove they open, and the report download of
# the web route with a signed-in cookie.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/serve_lib.bash"
serve

sql_run "$data/quorel.db" "INSERT INTO individuals (uuid, full_name, individual_type) VALUES ('e1', 'Ayşe', 2), ('s1', 'Bora', 1);
INSERT INTO plans (id, start_at, end_at, educator_zuv_uuid) VALUES (1, '2025-03-10T10:00:00+03:00', '2025-03-10T10:40:00+03:00', 'e1');
INSERT INTO plan_students (plan_id, student_zuv_uuid) VALUES (1, 's1');
INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, server_created_at, server_updated_at) VALUES
 ('a1', 'e1', 'entry', '2025-03-10T09:55:00+03:00', 'x', 'x'), ('a2', 'e1', 'exit', '2025-03-10T10:45:00+03:00', 'x', 'x'),
 ('a3', 's1', 'entry', '2025-03-10T10:07:30+03:00', 'x', 'x'), ('a4', 's1', 'exit', '2025-03-10T10:50:00+03:00', 'x', 'x');" >/dev/null

got="$(bridge '{"command":"get_person_session_detail","args":{"role":"educator","zuvUuid":"e1","startDate":"2025-03-10","endDate":"2025-03-10"}}')"
[[ "$got" == 200 ]] && grep -qF '"status":"on_time"' "$work/body" && \
  grep -qF '"co_late":[{"display_name":"Bora","delay_minutes":7}]' "$work/body" || fail "detail: $got $(cat "$work/body")"

mkdir -p "$work/out" "$work/csv"
expect 200 'null' "$(bridge "{\"command\":\"export_session_report_xlsx\",\"args\":{\"startDate\":\"2025-03-10\",\"endDate\":\"2025-03-10\",\"destPath\":\"$work/out/r.xlsx\"}}")"
expect 200 '2' "$(bridge "{\"command\":\"export_xlsx\",\"args\":{\"destPath\":\"$work/out/a.xlsx\",\"filter\":{\"individualType\":1}}}")"
unzip -p "$work/out/a.xlsx" xl/sharedStrings.xml | grep -F 'Öğrenci' >/dev/null || fail "no Öğrenci"
! unzip -p "$work/out/a.xlsx" xl/sharedStrings.xml | grep -F 'Eğitimci' >/dev/null || fail "Eğitimci for a student"
got="$(bridge '{"command":"export_session_report_xlsx","args":{"startDate":"2025-03-10","endDate":"2025-03-10","destPath":"r.xlsx"}}')"
[[ "$got" != 200 ]] || fail "a relative path was accepted"

# LibreOffice opens both workbooks (its profile in the work folder).
HOME="$work/home" soffice --headless "-env:UserInstallation=file://$work/lo" --convert-to "csv:Text - txt - csv (StarCalc):44,34,76" \
  --outdir "$work/csv" "$work/out/r.xlsx" "$work/out/a.xlsx" >"$work/soffice.log" 2>&1 || { cat "$work/soffice.log"; fail "soffice"; }
[[ "$(sed -n 3p "$work/csv/r.csv")" == *'Bireysel,1,1,0,0,0,0,1' ]] || fail "r.csv: $(cat "$work/csv/r.csv")"
[[ "$(sed -n 1p "$work/csv/a.csv")" == 'Saat,Tip,Kişi,Rol,Eşleşme' ]] || fail "a.csv: $(cat "$work/csv/a.csv")"

# The web route's download, signed in.
add_admin
login
status="$(curl -sS -b "$work/jar" -D "$work/headers" -o "$work/web.xlsx" -w '%{http_code}' -H 'Content-Type: application/json' \
  --data '{"start_date":"2025-03-10","end_date":"2025-03-10"}' "http://127.0.0.1:$web/api/export_session_report_xlsx")"
[[ "$status" == 200 ]] || fail "web export: $status"
grep -qiF 'content-disposition: attachment; filename="seans-raporu.xlsx"' "$work/headers" || fail "$(cat "$work/headers")"
grep -qiF 'content-type: application/vnd.openxmlformats-officedocument.spreadsheetml.sheet' "$work/headers" || fail "type"
unzip -p "$work/web.xlsx" xl/workbook.xml | grep -F 'Eğitimciler' >/dev/null || fail "not the report workbook"
echo ok
