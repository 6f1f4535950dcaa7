#!/usr/bin/env bash
# A person merge through a running program: a Zuv person seeded in the file, its local duplicate
# created on the web, previewed and merged there, the repeat answered from the history, a stale
# preview refused, the bridge's preview of an unknown person, and a local educator's edit proposed
# as a merge, listed, not surfaced again and dismissed; checked with quorel-sql.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/serve_lib.bash"
serve

add_admin
login
q() { sql_run "$data/quorel.db" "$1"; }
field() { python3 -c "import json,sys; print(json.dumps(json.load(open(sys.argv[1]))$1))" "$work/body"; }

# web_merge LOCAL ZUV: previews the local person into the Zuv one and sends the preview back.
merge_request() {
  status="$(web preview_person_merge "{\"source_uuid\":\"$1\",\"target_uuid\":\"$2\"}")"
  [[ "$status" == 200 ]] || fail "preview: $status $(cat "$work/body")"
  python3 -c '
import json, sys
p = json.load(open(sys.argv[1]))
print(json.dumps({"input": {"source_uuid": sys.argv[2], "target_uuid": sys.argv[3],
  "evidence_fingerprint": p["evidence_fingerprint"], "merge_revision": p["merge_revision"],
  "choices": p["recommended_choices"]}}))' "$work/body" "$1" "$2"
}
local_twin() {  # local_twin ZUV NUMBER: the Zuv person by its masked name and number, and its local twin
  q "INSERT INTO individuals(uuid,source,full_name,identity_number,individual_type) VALUES('$1','zuv','E*e Ş*n','${2:0:3}******${2:9:2}',1)"
  status="$(web create_local_person "{\"input\":{\"full_name_plain\":\"Ece Şen\",\"individual_type\":1,\"identity_number_plain\":\"$2\"}}")"
  [[ "$status" == 200 ]] || fail "create: $status $(cat "$work/body")"
  field '["uuid"]' | tr -d '"'
}

local1="$(local_twin z1 12345678901)"
request="$(merge_request "$local1" z1)"
status="$(web merge_people "$request")"
[[ "$status" == 200 && "$(field '["already_merged"]')" == false ]] || fail "merge: $status $(cat "$work/body")"
ask "$data/quorel.db" "SELECT merged_into_uuid FROM individuals WHERE uuid='$local1'" "SELECT count(*) FROM person_merge_history"
[[ "${answer[0]}" == z1 ]] || fail "not merged"
[[ "${answer[1]}" == 1 ]] || fail "no history"
status="$(web merge_people "$request")"
[[ "$status" == 200 && "$(field '["already_merged"]')" == true ]] || fail "repeat: $status $(cat "$work/body")"
[[ "$(q "SELECT count(*) FROM person_merge_history")" == 1 ]] || fail "a second history row"

local2="$(local_twin z2 98765432109)"
request="$(merge_request "$local2" z2)"
q "INSERT INTO individual_contact(uuid,phone) VALUES('z2','1')"
expect 409 '{"kind":"merge_candidate_stale"}' "$(web merge_people "$request")"
[[ "$(q "SELECT count(*) FROM individuals WHERE uuid IN ('$local2','z2') AND merged_into_uuid IS NULL AND deleted_at IS NULL")" == 2 ]] \
  || fail "the stale pair changed"

expect 422 '{"error":"person_not_found"}' \
  "$(bridge '{"command":"preview_person_merge","args":{"sourceUuid":"nobody","targetUuid":"z1"}}')"

# A local educator's number turned out to be a Zuv educator's: the merge is proposed instead. The
# stale pair above stays pending; it is shown once here, before the proposal.
[[ "$(web take_unsurfaced_person_merge_candidates '{}')" == 200 && "$(cat "$work/body")" == *'"z2"'* ]] || fail "first surfacing"
q "INSERT INTO individuals(uuid,source,full_name,identity_number,identity_number_plain,individual_type) VALUES('ze','zuv','A*i V**i','1*********1','11122233344',2),('zs','zuv','B*** C***','5*********5','55566677788',1)"
status="$(web create_local_person '{"input":{"full_name_plain":"Ali Veli","individual_type":2,"identity_number_plain":"99988877766"}}')"
[[ "$status" == 200 ]] || fail "create educator: $status $(cat "$work/body")"
edu="$(field '["uuid"]' | tr -d '"')"
proposal() { printf '{"input":{"uuid":"%s","full_name_plain":"Ali Veli","identity_number_plain":"11122233344","show_in_planning":true,"visible_weekdays":127},"target_uuid":"%s"}' "$edu" "$1"; }
expect 409 '{"kind":"duplicate_merge_target_invalid"}' "$(web prepare_local_person_merge "$(proposal zs)")"
[[ "$(q "SELECT identity_number_plain FROM individuals WHERE uuid='$edu'")" == 99988877766 ]] || fail "refused proposal changed the person"
status="$(web prepare_local_person_merge "$(proposal ze)")"
[[ "$status" == 200 && "$(field '["identity_number_plain"]')" == '"11122233344"' ]] || fail "proposal: $status $(cat "$work/body")"
expect 200 '[]' "$(web take_unsurfaced_person_merge_candidates '{}')"
status="$(web list_person_merge_candidates '{}')"
[[ "$status" == 200 ]] || fail "list: $status"
fp="$(python3 -c 'import json,sys; print([c for c in json.load(open(sys.argv[1])) if c["person_b"]["uuid"] == "ze"][0]["evidence_fingerprint"])' "$work/body")"
expect 200 '{"pending_count":1}' "$(web dismiss_person_merge_candidate "{\"person_a_uuid\":\"ze\",\"person_b_uuid\":\"$edu\",\"evidence_fingerprint\":\"$fp\"}")"
[[ "$(q "SELECT status FROM person_merge_candidates WHERE person_b_uuid='ze'")" == dismissed ]] || fail "not dismissed"

kill -TERM "$pid"
wait "$pid" || true
pid=""
echo "person merge: ok"
