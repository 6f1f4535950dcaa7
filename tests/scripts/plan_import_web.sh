#!/usr/bin/env bash
# Plan import through a running program's web API against `quorel-fake lila-v4`: a Lila login
# stored, the fixture day fetched (its lessons and people), one lesson applied, then again
# unchanged, then with a start that does not read, and the plan with its link read back with
# quorel-sql.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/serve_lib.bash"

start_fake fake lila-v4
lila="$(fake_field fake lila-v4 url)"
day="$(fake_field fake lila-v4 fixture_day)"
[[ -n "$lila" && -n "$day" ]] || fail "quorel-fake lila-v4 did not start: $(cat "$work/fake.out" "$work/fake.err")"

serve
db="$data/quorel.db"
# The fixture's educator 2002 and student 1003, known here by their plain names.
add_admin "INSERT INTO individuals (uuid, full_name, full_name_plain, individual_type) VALUES
  ('edu-2', '***', 'Eğitmen K2', 2), ('ogr-3', '***', 'Öğrenci K3', 1)"
login

got="$(web save_provider_credentials "{\"provider\":\"lila\",\"server_url\":\"$lila\",\"username\":\"kurum\",\"password\":\"lila-parola\"}")"
[[ "$got" == 200 ]] || fail "save the Lila login: $got $(cat "$work/body")"

got="$(web import_fetch_day "{\"provider\":\"lila\",\"date\":\"$day\"}")"
[[ "$got" == 200 ]] || fail "fetch day: $got $(cat "$work/body")"
cp "$work/body" "$work/day.json"
# The lesson of educator 2002 at 09:00, with its people resolved to ours.
apply="$(python3 - "$work/day.json" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
assert len(d["lessons"]) == 2, d["lessons"]
names = sorted(p["full_name"] for p in d["people"])
assert names == ["Ayşe Işık", "Eğitmen K1", "Eğitmen K2", "Öğrenci K3"], names
uuids = {p["full_name"]: p["resolved_uuid"] for p in d["people"]}
assert uuids["Eğitmen K2"] == "edu-2" and uuids["Öğrenci K3"] == "ogr-3", uuids
lesson = [l for l in d["lessons"] if l["start"] == "09:00" and l["educator"]["external_id"] == "2002"]
assert len(lesson) == 1, d["lessons"]
print(json.dumps({"provider": "lila", "external_plan_id": lesson[0]["external_id"],
                  "start_at": "2025-01-30T09:00:00+03:00", "end_at": "2025-01-30T09:40:00+03:00",
                  "educator_zuv_uuid": "edu-2", "student_zuv_uuids": ["ogr-3"],
                  "dedup": False, "force_update": False}))
PY
)" || fail "fetched day: $(cat "$work/day.json")"

expect 200 '{"status":"applied"}' "$(web import_apply_plan "$apply")"
expect 200 '{"status":"skipped_unchanged"}' "$(web import_apply_plan "$apply")"
# The same lesson under another id with a start that has no offset, on the day that holds its
# plan: refused with the reader's reason, and the plan keeps its link and start.
bad="$(python3 -c 'import json, sys
d = json.loads(sys.argv[1]); d["external_plan_id"] = "99"; d["start_at"] = "2025-01-30T09:00:00"
print(json.dumps(d))' "$apply")"
expect 400 '{"kind":"validation","message":"premature end of input"}' "$(web import_apply_plan "$bad")"
ask "$db" "SELECT count(*) FROM plans" "SELECT count(*) FROM external_plan_links" \
  "SELECT count(*) FROM external_plan_links l JOIN plans p ON p.id = l.zuv_plan_id WHERE l.external_plan_id = '4'" \
  "SELECT * FROM plans" "SELECT * FROM external_plan_links" "SELECT planned_start FROM external_plan_links"
[[ "${answer[0]}" == 1 ]] || fail "plans: ${answer[3]}"
[[ "${answer[1]}" == 1 ]] || fail "links: ${answer[4]}"
[[ "${answer[2]}" == 1 ]] || fail "the link does not name the plan: ${answer[4]}"
[[ "${answer[5]}" == 2025-01-30T09:00:00+03:00 ]] || fail "the link's start: ${answer[4]}"
echo "plan import over the web: ok"
