#!/usr/bin/env bash
# A phone on the LAN of a running program (quorel-fake phone, with its own key agreement and
# sealing): with a mobile link row and a mobile account made over the command bridge it signs in
# and lists the educators; a desktop account cannot sign in from the phone, the phone's token does
# not open the browser side, and a browser session's token does not open the phone side.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/serve_lib.bash"

serve
add_admin "INSERT INTO individuals (uuid, full_name, full_name_plain, individual_type) VALUES ('e1', 'A** Y**', 'Ayşe Yılmaz', 2);
INSERT INTO mobile_link (id, access_code, producer_jwt, relay_url) VALUES (1, 'KODKOD23', 'jwt', 'wss://relay.invalid');"
server_key="$(sql_run "$data/quorel.db" "SELECT lower(hex(public_key)) FROM mobile_e2e_key WHERE id = 1")"
[[ ${#server_key} == 64 ]] || fail "no desktop key: '$server_key'"

expect 200 '2' "$(bridge '{"command":"mobile_user_create","args":{"displayName":"Telefon","username":"telefon","password":"parola-1","role":"viewer","canStartEarly":false,"flowScope":"all","nameDisplay":"plain"}}')"
url="ws://127.0.0.1:$lan/mobile/ws?code=KODKOD23&role=consumer"

# phone ARGS...: the phone's output lines in $work/phone.out.
phone() {
  "$fake" phone --url "$url" --server-key "$server_key" "$@" >"$work/phone.out" 2>&1 || fail "phone: $(cat "$work/phone.out")"
}
# field PYTHON_EXPR: evaluated with `lines` the phone's JSON lines.
field() {
  python3 -c 'import json,sys
lines=[json.loads(l) for l in open(sys.argv[1])]
print(eval(sys.argv[2]))' "$work/phone.out" "$1"
}

phone --login telefon:parola-1 --op educators.list
[[ "$(field 'lines[0]["login"]["ok"]')" == True ]] || fail "sign-in: $(cat "$work/phone.out")"
[[ "$(field 'json.dumps(lines[1]["reply"], sort_keys=True)')" == \
   '{"id": 2, "ok": true, "result": {"educators": [{"display_name": "Ay\u015fe Y\u0131lmaz", "uuid": "e1"}]}}' ]] ||
  fail "educators.list: $(cat "$work/phone.out")"
mobile_token="$(field 'lines[0]["login"]["result"]["token"]')"

# The desktop account's right password from a phone.
phone --login admin:pw
[[ "$(field 'lines[0]["login"]["err"]')" == bad_credentials ]] || fail "desktop sign-in: $(cat "$work/phone.out")"

# The phone's token as the browser's cookie.
got="$(curl -sS -H "Cookie: quorel_session=$mobile_token" "http://127.0.0.1:$web/api/session")"
[[ "$got" == '{"authenticated":false}' ]] || fail "mobile token on the web: $got"

# A browser session's token as the phone's bearer.
login
desktop_token="$(awk '$6 == "quorel_session" { print $7 }' "$work/jar")"
[[ -n "$desktop_token" ]] || fail "no session cookie: $(cat "$work/jar")"
phone --token "$desktop_token" --op educators.list
[[ "$(field 'lines[0]["reply"]["err"]')" == unauthorized ]] || fail "desktop token: $(cat "$work/phone.out")"
# The same request with the phone's own token passes.
phone --token "$mobile_token" --op educators.list
[[ "$(field 'lines[0]["reply"]["ok"]')" == True ]] || fail "mobile token: $(cat "$work/phone.out")"

grep 'mobile LAN consumer WS upgrade' "$log" >/dev/null || fail "no upgrade logged"
if grep 'KODKOD23' "$log" >/dev/null; then fail "the access code reached the log"; fi
echo "mobile phone: ok"
