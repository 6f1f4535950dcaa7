#!/usr/bin/env bash
# Provider logins and settings through a running program: a Yo-Peck login tried against the TDS
# responder and stored sealed, shown without its password, refused for another address when the
# password is left blank (nothing connects there), then the provider chosen and removed with its
# login, and the eÇop transport set and read back over the command bridge.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/serve_lib.bash"
watch_pid=""
before_exit() { reap "$watch_pid"; }
export FREETDSCONF=/dev/null

start_fake fake tds
tds_url="$(fake_field fake tds server_url)"

# A loopback listener that records every connection made to it: the address a stored password
# must never be sent to.
python3 - "$work/watch.port" "$work/watch.log" <<'PY' &
import socket, sys
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(8)
open(sys.argv[1], "w").write(str(s.getsockname()[1]))
while True:
    c, _ = s.accept()
    with open(sys.argv[2], "a") as f: f.write("connected\n")
    c.close()
PY
watch_pid=$!
for _ in $(tenths 5); do [[ -s "$work/watch.port" ]] && break; sleep 0.1; done
watch_port="$(cat "$work/watch.port")"

serve
add_admin
login
db="$data/quorel.db"

expect 200 'null' "$(web save_provider_credentials "{\"provider\":\"yopeck\",\"server_url\":\"$tds_url\",\"username\":\"yopeck\",\"password\":\"yopeck-parola\"}")"
expect 200 "{\"server_url\":\"$tds_url\",\"username\":\"yopeck\"}" "$(web get_provider_credentials '{"provider":"yopeck"}')"
[[ "$(sql_run "$db" "SELECT length(password_nonce) FROM provider_credentials")" == 12 ]] || fail "nonce is not 12 bytes"

expect 400 '{"kind":"no_credentials"}' \
  "$(web save_provider_credentials "{\"provider\":\"yopeck\",\"server_url\":\"127.0.0.1:$watch_port/YOPECK\",\"username\":\"yopeck\",\"password\":\"\"}")"
[[ ! -s "$work/watch.log" ]] || fail "the blank-password save connected to the other address"
[[ "$(sql_run "$db" "SELECT server_url FROM provider_credentials WHERE provider = 'yopeck'")" == "$tds_url" ]] \
  || fail "the stored login changed"

expect 200 'null' "$(bridge '{"command":"set_external_provider","args":{"provider":"yopeck"}}')"
expect 200 '"yopeck"' "$(bridge '{"command":"get_external_provider","args":{}}')"
expect 200 'null' "$(bridge '{"command":"remove_external_provider","args":{}}')"
ask "$db" "SELECT COUNT(*) FROM provider_credentials WHERE provider = 'yopeck'" "SELECT external_provider FROM app_settings WHERE id = 1"
[[ "${answer[0]}" == 0 ]] || fail "login kept"
[[ -z "${answer[1]}" ]] || fail "provider still chosen"

expect 422 '{"error":"invalid_transport"}' "$(bridge '{"command":"set_ecop_transport","args":{"transport":"MySQL"}}')"
expect 200 'null' "$(bridge '{"command":"set_ecop_transport","args":{"transport":"mysql"}}')"
expect 200 '"mysql"' "$(bridge '{"command":"get_ecop_transport","args":{}}')"

if grep 'yopeck-parola' "$log" >/dev/null; then fail "the password was logged"; fi
echo "provider settings: ok"
