#!/usr/bin/env bash
# A person's settings through a running program: the web routes with a signed-in cookie and the
# loopback command bridge, checked in the database file with quorel-sql.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/serve_lib.bash"
serve

add_admin "INSERT INTO individuals(uuid,full_name,individual_type) VALUES('e1','A*i',2),('s1','B*y',1)"
login

expect 400 '{"kind":"visible_weekdays_invalid"}' "$(web set_individual_visible_weekdays '{"uuid":"e1","mask":300}')"
expect 200 '{"ok":true}' "$(web set_individual_visible_weekdays '{"uuid":"e1","mask":64}')"
ask "$data/quorel.db" "SELECT visible_weekdays FROM individuals WHERE uuid='e1'" "UPDATE individuals SET sort_order = 5 WHERE uuid='e1'"
[[ "${answer[0]}" == 64 ]] || fail "mask not stored"

expect 422 '{"error":"educator_role_invalid"}' \
  "$(bridge '{"command":"set_educator_sort_order","args":{"orderedUuids":["e1","s1"]}}')"
expect 500 '{"error":"internal_error"}' "$(web set_educator_sort_order '{"ordered_uuids":["e1","s1"]}')"
[[ "$(sql_run "$data/quorel.db" "SELECT sort_order FROM individuals WHERE uuid='e1'")" == 5 ]] || fail "order changed"

expect 422 '{"error":"invalid args `uuid` for command `set_individual_contact`: command set_individual_contact missing required key uuid"}' \
  "$(bridge '{"command":"set_individual_contact","args":{}}')"
expect 200 'null' "$(bridge '{"command":"set_individual_contact","args":{"uuid":"e1","phone":"  0555  "}}')"
expect 200 '"0555"' "$(web get_individual_contact '{"uuid":"e1"}')"

kill -TERM "$pid"
wait "$pid" || true
pid=""
echo "people settings: ok"
