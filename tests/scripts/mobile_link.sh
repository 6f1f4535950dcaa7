#!/usr/bin/env bash
# The phone link of a running program against a loopback mobile service, relay and presence
# service (quorel-fake mobile-service relay --mobile presence): enabling it over the command
# bridge registers and answers the pairing link, one producer joins the relay under the link's
# code and the presence service hears the LAN port; a phone through the relay signs in and reads
# its day; a password reset ends the phone's sessions; disabling leaves no producer, no presence
# link, no LAN announcement and no stored link.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/serve_lib.bash"
fail() { cat "$log" "$work/fake.out" "$work/phone.out" 2>/dev/null | tail -n 80; echo "mobile link: $1"; exit 1; }

start_fake fake mobile-service relay --mobile presence
service_url="$(fake_field fake mobile-service url)"
relay_url="$(fake_field fake relay url)"
presence_url="$(fake_field fake presence url)"
# wait_line PYTHON_EXPR: until a line `j` of the fakes' output satisfies it (20 s at most).
wait_line() {
  for _ in $(tenths 20); do
    python3 -c 'import json,sys
ok=False
for l in open(sys.argv[1]):
  j=json.loads(l)
  ok = ok or bool(eval(sys.argv[2]))
sys.exit(0 if ok else 1)' "$work/fake.out" "$1" && return 0
    sleep 0.1
  done
  fail "never seen: $1"
}
# last_line PYTHON_FILTER PYTHON_EXPR: EXPR of the last line `j` passing FILTER.
last_line() {
  python3 -c 'import json,sys
v=None
for l in open(sys.argv[1]):
  j=json.loads(l)
  if eval(sys.argv[2]): v=eval(sys.argv[3])
print(v)' "$work/fake.out" "$1" "$2"
}

mdns_port="$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
mdns_ptr() { dig -p "$mdns_port" @127.0.0.1 _quorel-mobile._tcp.local PTR +short +tries=1 +time=1 2>/dev/null || true; }
serve QUOREL_MOBILE_URL="$service_url" QUOREL_MDNS_BIND="127.0.0.1:$mdns_port"
add_admin "UPDATE app_settings SET tenant = 'deneme kurumu', presence_url = '$presence_url' WHERE id = 1"

status="$(bridge '{"command":"mobile_enable","args":{}}')"
[[ "$status" == 200 ]] || fail "mobile_enable: $status $(cat "$work/body")"
python3 -c 'import json,sys
i=json.load(open(sys.argv[1]))
assert i["registered"] is True, i
assert i["provision_url"].startswith("quorel-mobile://provision#"), i
assert i["install_code"] == "100001", i' "$work/body" || fail "mobile_enable answer: $(cat "$work/body")"
access_code="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["access_code"])' "$work/body")"
code_query="$(python3 -c 'import sys,urllib.parse; print(urllib.parse.quote(sys.argv[1], safe="-._~"))' "$access_code")"

# One producer, under the link's code; the presence service hears the LAN port under it too.
wait_line 'j.get("relay")=="producers_open" and j["count"]==1'
[[ "$(last_line 'j.get("relay")=="producers_open"' 'j["query"]')" == "code=$code_query&role=producer&token="* ]] ||
  fail "producer query: $(last_line 'j.get("relay")=="producers_open"' 'j["query"]')"
wait_line 'isinstance(j.get("presence"),dict) and j["presence"]["query"]=="code='"$code_query"'" and json.loads(j["presence"]["text"])["port"]=='"$lan"' and json.loads(j["presence"]["text"])["t"]=="state"'
if grep 'jwt\.1_t' "$log" >/dev/null; then fail "the producer token reached the log"; fi
# The LAN announcement (on the loopback here).
for _ in $(tenths 10); do [[ "$(mdns_ptr)" == "quorel-hub._quorel-mobile._tcp.local." ]] && break; sleep 0.1; done
[[ "$(mdns_ptr)" == "quorel-hub._quorel-mobile._tcp.local." ]] || fail "no mDNS answer: $(mdns_ptr)"

# A phone through the relay.
status="$(bridge '{"command":"mobile_user_create","args":{"displayName":"Telefon","username":"telefon","password":"parola-1","role":"viewer","canStartEarly":false,"flowScope":"all","nameDisplay":"plain"}}')"
[[ "$status" == 200 ]] || fail "mobile_user_create: $status $(cat "$work/body")"
phone_id="$(cat "$work/body")"
server_key="$(sql_run "$data/quorel.db" "SELECT lower(hex(public_key)) FROM mobile_e2e_key WHERE id = 1")"
"$fake" phone --url "$relay_url/ws?code=$code_query&role=consumer" --server-key "$server_key" \
  --login telefon:parola-1 --op flow.day --params '{"date":"2026-03-05"}' >"$work/phone.out" 2>&1 ||
  fail "phone: $(cat "$work/phone.out")"
python3 -c 'import json,sys
lines=[json.loads(l) for l in open(sys.argv[1])]
assert lines[0]["login"]["ok"] is True, lines
assert lines[1]["op"] == "flow.day" and lines[1]["reply"]["ok"] is True, lines' "$work/phone.out" ||
  fail "phone replies: $(cat "$work/phone.out")"
wait_line 'j.get("relay")=="phone"'

# A password reset ends the phone's sessions.
[[ "$(sql_run "$data/quorel.db" "SELECT count(*) FROM web_sessions WHERE user_id = $phone_id")" == 1 ]] ||
  fail "no phone session"
expect 200 'null' "$(bridge '{"command":"mobile_user_reset_password","args":{"userId":'"$phone_id"',"newPassword":"parola-2"}}')"
[[ "$(sql_run "$data/quorel.db" "SELECT count(*) FROM web_sessions WHERE user_id = $phone_id")" == 0 ]] ||
  fail "the phone's session survived the reset"

# Disabling: no producer, no presence link, no stored link.
expect 200 'null' "$(bridge '{"command":"mobile_disable","args":{}}')"
wait_line 'j.get("relay")=="producers_open" and j["count"]==0'
wait_line 'j.get("presence")=="open" and j["count"]==0'
[[ "$(sql_run "$data/quorel.db" "SELECT count(*) FROM mobile_link")" == 0 ]] || fail "the link is still stored"
for _ in $(tenths 10); do [[ "$(mdns_ptr)" != *quorel-hub* ]] && break; sleep 0.1; done
[[ "$(mdns_ptr)" != *quorel-hub* ]] || fail "the mDNS answer outlived the disable: $(mdns_ptr)"
sleep 2
[[ "$(last_line 'j.get("relay")=="producers_open"' 'j["count"]')" == 0 ]] || fail "a producer came back"
[[ "$(last_line 'j.get("presence")=="open"' 'j["count"]')" == 0 ]] || fail "a presence link came back"
echo "mobile link: ok"
