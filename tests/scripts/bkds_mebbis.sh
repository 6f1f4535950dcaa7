#!/usr/bin/env bash
# BKDS and MEBBİS through a running program: on the web API with the BKDS API at quorel-fake bkds,
# a stored session, a week's comparison and its workbook (opened by openpyxl), the sealed token
# absent from the log; through the command bridge with MEBBİS at the fixture site, a scrape that
# ends in mebbis_scrape_done on /__ipc/events and a match applied (read back with quorel-sql).
set -euo pipefail
# The MEBBİS sign-in window is a visible one: a virtual display of our own.
if [[ -z "${DISPLAY:-}" ]]; then exec xvfb-run -a -s "-screen 0 1400x900x24" bash "$0" "$@"; fi
source "$(dirname "${BASH_SOURCE[0]}")/serve_lib.bash"

start_fake fake bkds mebbis
bkds_api="$(fake_field fake bkds api_url)"
bkds_site="$(fake_field fake bkds site_url)"
mebbis_url="$(fake_field fake mebbis url)"
[[ -n "$bkds_api" && -n "$mebbis_url" ]] || { cat "$work/fake.out"; echo "quorel-fake did not start"; exit 1; }

serve QUOREL_BKDS_API_URL="$bkds_api" QUOREL_BKDS_SITE_URL="$bkds_site" QUOREL_MEBBIS_URL="$mebbis_url" QUOREL_LOG=debug
db="$data/quorel.db"
add_admin "INSERT INTO individuals (uuid, full_name, identity_number, individual_type, source) VALUES
  ('p-1', 'AL* VE**', '1*********1', 1, 'zuv'), ('p-2', 'AY** ÖĞ*******', NULL, 2, 'zuv');
INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, server_created_at, server_updated_at) VALUES
  ('a1', 'p-1', 'entry', '2026-03-02T08:00:00+03:00', 'x', 'x'), ('a2', 'p-1', 'exit', '2026-03-02T15:00:00+03:00', 'x', 'x'),
  ('a3', 'p-2', 'entry', '2026-03-03T08:00:00+03:00', 'x', 'x'), ('a4', 'p-2', 'exit', '2026-03-03T15:00:00+03:00', 'x', 'x');"
curl -sS -o /dev/null -H 'Content-Type: application/json' --data \
  '[{"uuid":"p-2","full_name":"AY** ÖĞ*******","first_entry":"2026-03-03T08:30:00+03:00","last_exit":"2026-03-03T15:00:00+03:00"}]' \
  "$bkds_site/__control/rows"

login
expect 409 '{"error":"needs_login"}' "$(web bkds_run_comparison '{"start_date":"2026-03-02","end_date":"2026-03-08"}')"
expect 200 '{"ok":true}' "$(web bkds_store_session '{"refresh_token":"ref-1"}')"
[[ "$(sql_run "$db" "SELECT length(refresh_token_nonce) FROM bkds_session")" == 12 ]] || fail "the token's nonce is not 12 bytes"
got="$(web bkds_run_comparison '{"start_date":"2026-03-02","end_date":"2026-03-08"}')"
[[ "$got" == 200 ]] || fail "run comparison: $got $(cat "$work/body")"
cp "$work/body" "$work/report.json"
/usr/bin/python3 -c '
import json, sys
r = json.load(open(sys.argv[1]))
assert r["range_start"] == "2026-03-02" and r["range_end"] == "2026-03-08", r
assert [(x["individual_uuid"], x["status"]) for x in r["rows"]] == [("p-1", "missing_in_bkds"), ("p-2", "bkds_shorter")], r
' "$work/report.json" || fail "comparison report: $(cat "$work/report.json")"
got="$(web bkds_export_report "{\"report\":$(cat "$work/report.json")}")"
[[ "$got" == 200 ]] || fail "export: $got"
grep -i 'content-disposition: attachment; filename="bkds-fark-raporu.xlsx"' "$work/headers" >/dev/null || fail "no attachment header"
cp "$work/body" "$work/fark.xlsx"
rows="$(/usr/bin/python3 -c 'import openpyxl, sys; print(openpyxl.load_workbook(sys.argv[1]).active.max_row)' "$work/fark.xlsx")"
[[ "$rows" == 3 ]] || fail "the workbook has $rows rows"
# The rotated token is stored sealed; neither token ever reached the log.
[[ "$(sql_run "$db" "SELECT length(refresh_token_nonce) FROM bkds_session")" == 12 ]] || fail "nonce after rotation"
if grep -e 'ref-1' -e 'ref-2' -e 'ref-3' "$log" >/dev/null; then fail "a BKDS token is in the log"; fi

# The same through the desktop commands: status, a comparison, its workbook to a chosen file (only
# an absolute path), and the session cleared.
bridge '{"command":"bkds_session_status","args":{}}' >/dev/null
grep '"has_token":true' "$work/body" >/dev/null || fail "session status: $(cat "$work/body")"
got="$(bridge '{"command":"bkds_run_comparison","args":{"startDate":"2026-03-02","endDate":"2026-03-08"}}')"
[[ "$got" == 200 ]] || fail "command comparison: $got $(cat "$work/body")"
cp "$work/body" "$work/cmd-report.json"
expect 200 'null' "$(bridge "{\"command\":\"bkds_export_report\",\"args\":{\"report\":$(cat "$work/cmd-report.json"),\"destPath\":\"$work/komut.xlsx\"}}")"
rows="$(/usr/bin/python3 -c 'import openpyxl, sys; print(openpyxl.load_workbook(sys.argv[1]).active.max_row)' "$work/komut.xlsx")"
[[ "$rows" == 3 ]] || fail "the command's workbook has $rows rows"
got="$(bridge "{\"command\":\"bkds_export_report\",\"args\":{\"report\":$(cat "$work/cmd-report.json"),\"destPath\":\"goreli.xlsx\"}}")"
[[ "$got" != 200 ]] || fail "a relative destination was accepted"
expect 200 'null' "$(bridge '{"command":"bkds_clear_session","args":{}}')"
expect 200 '{"has_token":false,"obtained_at":null}' "$(bridge '{"command":"bkds_session_status","args":{}}')"

# ---- MEBBİS through the bridge ----
listen_events "$work/events.txt"
expect 200 'null' "$(bridge '{"command":"mebbis_start_scrape","args":{}}')"
for _ in $(tenths 60); do grep -e mebbis_scrape_done -e mebbis_scrape_error "$events" >/dev/null && break; sleep 0.1; done
grep mebbis_scrape_done "$events" >/dev/null || { cat "$events"; fail "no mebbis_scrape_done"; }
python3 -c '
import json, sys
for line in open(sys.argv[1]):
    if "mebbis_scrape_done" not in line: continue
    text = json.dumps(json.loads(line), ensure_ascii=False)
    assert "Ali Veli" in text and "Ayşe Öğretmen" in text, text
' "$events" || fail "scrape result: $(grep mebbis_scrape_done "$events")"
expect 200 '1' "$(bridge '{"command":"mebbis_apply_matches","args":{"matches":[{"uuid":"p-1","plain_name":"Ali Veli","plain_tc":"11111111111"}]}}')"
[[ "$(sql_run "$db" "SELECT full_name_plain FROM individuals WHERE uuid = 'p-1'")" == "Ali Veli" ]] || fail "plain name not applied"
echo "bkds and mebbis: ok"
