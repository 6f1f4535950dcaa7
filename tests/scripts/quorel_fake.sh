#!/usr/bin/env bash
# The loopback fakes as one program: each mode prints its address, the Zuv fake's control API adds
# people and activities that its own API then lists, and the program ends on SIGTERM.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/frame.bash"

# Its standard input stays open while this script holds the fifo's writing end.
start_fake fake zuv tenant-check ingest lila-v6 wecos update-feed
pid="${fake_pids[0]}"
field() { fake_field fake "$@"; }
zuv="$(field zuv url)"
control="$(field zuv control)"
[[ "$zuv" == http://127.0.0.1:* ]] || { echo "zuv not on loopback: $zuv"; exit 1; }
[[ "$(field tenant-check url)" == http://127.0.0.1:*/check ]] || { echo "no tenant-check address"; exit 1; }
[[ "$(field ingest url)" == http://127.0.0.1:* ]] || { echo "no ingest address"; exit 1; }
lila="$(field lila-v6 url)"
[[ "$lila" == http://127.0.0.1:* ]] || { echo "no lila address: $lila"; exit 1; }
[[ "$(curl -sS -o /dev/null -w '%{http_code}' "$lila/")" =~ ^(200|302)$ ]] || { echo "the lila fake does not answer"; exit 1; }

wecos="$(field wecos url)"
curl -sS "$wecos/?act=login" | grep "KimlikDogrula" >/dev/null || { echo "no WEÇOS sign-in page"; exit 1; }
feed="$(field update-feed url)"
ca="$(field update-feed ca_file)"
[[ "$feed" == https://127.0.0.1:* ]] || { echo "no https update feed: $feed"; exit 1; }
[[ "$(curl -sS --cacert "$ca" -o /dev/null -w '%{http_code}' --data '{"version":"9.9.9"}' "$feed/__control/manifest")" == 200 ]]
[[ "$(curl -sS --cacert "$ca" "$feed/win-x64/latest.json")" == '{"version":"9.9.9"}' ]] || { echo "the feed does not serve its manifest"; exit 1; }
[[ "$(curl -sS --cacert "$ca" -o /dev/null -w '%{http_code}' --data-binary 'PKG' "$feed/__control/package?pieces=2")" == 200 ]]
[[ "$(curl -sS --cacert "$ca" -H 'Accept: application/octet-stream' "$feed/packages/quorel.tar")" == PKG ]] || { echo "the feed does not serve its package"; exit 1; }
if curl -sS -o /dev/null "$feed/win-x64/latest.json" 2>/dev/null; then echo "the feed's certificate was trusted without its authority"; exit 1; fi

post() { curl -sS -o "$work/body" -w '%{http_code}' -H 'Content-Type: application/json' --data "$2" "$1"; }
[[ "$(post "$control/individuals" '[{"uuid":"p-1","full_name":"A*** Y***","individual_type":1}]')" == 200 ]]
[[ "$(post "$control/individuals" '[{"uuid":"p-2","full_name":"B*** K***","individual_type":2}]')" == 200 ]]
[[ "$(cat "$work/body")" == '{"count":2}' ]] || { cat "$work/body"; echo "people were not added"; exit 1; }
[[ "$(post "$control/activities" '[{"uuid":"a-1","individual_uuid":"p-1","activity_type":"entry","activity_time":"2026-12-17T08:30:00+03:00","created_at":"2026-12-17T08:30:00+03:00","updated_at":"2026-12-17T08:30:00+03:00"}]')" == 200 ]]
[[ "$(post "$control/individuals" '{"uuid":"not a list"}')" == 400 ]] || { echo "a malformed body was taken"; exit 1; }

[[ "$(post "$zuv/api/users/login/" '{"username":"kurum","password":"gizli-parola"}')" == 200 ]]
token="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["access"])' "$work/body")"
get() { curl -sS -H "Authorization: Bearer $token" "$zuv$1"; }
get /api/activities/bkmsy-individuals/ | python3 -c '
import json,sys
page=json.load(sys.stdin)
assert page["count"]==2 and [p["uuid"] for p in page["results"]]==["p-1","p-2"], page'
get /api/activities/individual-activity/ | python3 -c '
import json,sys
page=json.load(sys.stdin)
assert page["count"]==1 and page["results"][0]["individual_uuid"]=="p-1", page'

kill -TERM "$pid"
wait "$pid" || { echo "quorel-fake did not end cleanly"; exit 1; }
pid=""
[[ ! -e "$(dirname "$ca")" ]] || { echo "the feed's certificates were left behind"; exit 1; }
