#!/usr/bin/env bash
# The lesson-hour routes and commands of a fresh headless start with no stored login: each answers
# before contacting any provider.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/serve_lib.bash"

serve
add_admin
login

# The fresh transport is "web": the stored WEÇOS session is what is missing.
expect 500 '{"error":"internal_error"}' "$(web ecop_saat_preview '{"date":"2025-03-10"}')"
grep 'api iç hata: WEÇOS oturumu yok' "$log" >/dev/null || fail "no log line for the missing session"
sql_run "$data/quorel.db" "UPDATE app_settings SET ecop_transport = 'mysql'" >/dev/null
expect 400 '{"error":"no_credentials"}' "$(web ecop_saat_preview '{"date":"2025-03-10"}')"
expect 400 '{"error":"no_credentials"}' "$(web yopeck_saat_preview '{"date":"2025-03-10"}')"
expect 400 '{"error":"no_credentials"}' "$(web lila_saat_apply '{"items":[]}')"
expect 400 '{"error":"bad date: input is out of range"}' "$(web lila_saat_preview '{"date":"2025-13-01"}')"

expect 422 '{"error":"bad date: input is out of range"}' \
  "$(bridge '{"command":"ecop_saat_preview","args":{"date":"2025-13-01"}}')"
expect 422 '{"error":"no_credentials"}' \
  "$(bridge '{"command":"yopeck_saat_apply","args":{"items":[["a","a","2025-03-10","09:00"]]}}')"
