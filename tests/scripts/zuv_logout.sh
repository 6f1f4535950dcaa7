#!/usr/bin/env bash
# Signing a running program out of the Zuv server it was set up with: the answer, the stored
# account gone, no poller asking the server any more, and no sign-in without a client.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/serve_lib.bash"

start_fake fake zuv tenant-check
zuv="$(fake_field fake zuv url)"
tenant="$(fake_field fake tenant-check url)"
[[ "$zuv" == http://127.0.0.1:* && "$tenant" == http://127.0.0.1:* ]] || { cat "$work/fake.out"; fail "no fakes"; }
curl -sS -o /dev/null --data '{"status":200,"body":"{\"status\":\"single\",\"kurum_adi\":\"Deneme Kurumu\",\"mernis_kodu\":\"123456\"}"}' \
  "$(fake_field fake tenant-check control)/answer"
requests() { curl -sS "$zuv/__control/requests" | python3 -c 'import json,sys; print(json.load(sys.stdin)["count"])'; }

serve QUOREL_TENANT_CHECK_URL="$tenant"
expect 200 null "$(bridge "{\"command\":\"setup_credentials\",\"args\":{\"args\":{\"server_url\":\"$zuv\",\"username\":\"kurum\",\"password\":\"gizli-parola\"}}}")"
[[ "$(sql_run "$data/quorel.db" "SELECT count(*) FROM credentials")" == 1 ]] || fail "the setup stored no account"
# The pollers ask the server while signed in.
before="$(requests)"
for _ in $(tenths 10); do (( $(requests) > before )) && break; sleep 0.1; done
(( $(requests) > before )) || fail "no poller asked the Zuv server after the setup"

expect 200 null "$(bridge '{"command":"logout"}')"
[[ "$(sql_run "$data/quorel.db" "SELECT count(*) FROM credentials")" == 0 ]] || fail "the stored account is still there"
after="$(requests)"
sleep 3
[[ "$(requests)" == "$after" ]] || fail "a poller still asks the Zuv server: $after, then $(requests) requests"
expect 422 '{"error":"client_unavailable"}' "$(bridge '{"command":"login","args":{"username":"kurum","password":"gizli-parola"}}')"
expect 200 null "$(bridge '{"command":"logout"}')"
