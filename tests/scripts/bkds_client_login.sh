#!/usr/bin/env bash
# The BKDS sign-in of a client-mode copy: a hub copy refuses it and opens no browser; a client copy
# opens the loopback BKDS site's sign-in page in a window on its own computer, closes it once the
# site has set its token, and hands the token to the hub, which then reads BKDS with it; a hub that
# has forgotten the client gets the token with the client's next sign-in there.
set -euo pipefail
# The client's sign-in window is a visible one: a virtual display of our own.
if [[ -z "${DISPLAY:-}" ]]; then exec xvfb-run -a -s "-screen 0 1400x900x24" bash "$0" "$@"; fi
source "$(dirname "${BASH_SOURCE[0]}")/serve_lib.bash"
client_pid="" watcher=""
before_exit() { reap "$watcher" "$client_pid"; }

# Browsers are counted below one program only: the processes of its tree (children found with
# pgrep -P, walked down) whose name begins with "chrom". Other programs' browsers on this machine
# never count, and nothing is ever killed by name.
descendants() { local c; for c in $(pgrep -P "$1" || true); do echo "$c"; descendants "$c"; done; }
browsers_under() {
  local n=0 p
  for p in $(descendants "$1"); do [[ "$(cat "/proc/$p/comm" 2>/dev/null)" == chrom* ]] && n=$((n + 1)); done
  echo "$n"
}
# watch_browsers PID FILE: from now on, the largest count seen below PID every 0.1 s, in FILE.
watch_browsers() {
  echo 0 >"$2"
  (
    max=0
    while :; do
      n="$(browsers_under "$1")"
      if (( n > max )); then max=$n; echo "$max" >"$2"; fi
      sleep 0.1
    done
  ) &
  watcher=$!
}
unwatch() { reap "$watcher"; watcher=""; }

start_fake fake bkds
bkds_api="$(fake_field fake bkds api_url)"
bkds_site="$(fake_field fake bkds site_url)"
[[ "$bkds_site" == http://127.0.0.1:* ]] || { cat "$work/fake.out"; fail "quorel-fake bkds did not start"; }

# ---- the hub: refuses, and no browser appears below it ----
serve QUOREL_BKDS_API_URL="$bkds_api" QUOREL_BKDS_SITE_URL="$bkds_site"
add_admin
watch_browsers "$pid" "$work/hub-browsers"
expect 422 '{"error":"not_available_in_hub_mode"}' "$(bridge '{"command":"bkds_client_login"}')"
sleep 2
unwatch
[[ "$(cat "$work/hub-browsers")" == 0 ]] || fail "the hub started $(cat "$work/hub-browsers") browser processes"
[[ -z "$(ls -A "$data/browser-profiles" 2>/dev/null)" ]] || fail "the hub made a browser profile"
login
expect 409 '{"error":"needs_login"}' "$(web bkds_run_comparison '{"start_date":"2026-03-02","end_date":"2026-03-08"}')"

# ---- a client of that hub: the sign-in in a window here, the token at the hub ----
client="$work/client"
mkdir -p "$client"
chmod 700 "$client"
printf '{"mode":"client","hub_url":"http://127.0.0.1:%s"}' "$web" >"$client/client.json"
client_bridge="$(free_port)"
QUOREL_BKDS_SITE_URL="$bkds_site" "$quorel" --headless --ipc-bridge "$client_bridge" --data-dir "$client" \
  >"$work/client.log" 2>&1 &
client_pid=$!
# The bridge answers before the copy has read its client.json; until then a sign-in meets no hub.
for _ in $(tenths 15); do grep 'hub bağlantısı hazır' "$work/client.log" >/dev/null && break; sleep 0.1; done
grep 'hub bağlantısı hazır' "$work/client.log" >/dev/null || { cat "$work/client.log"; fail "the client never reached its hub"; }
client_token="$(cat "$client/ipc-bridge.token")"
client_call() {
  curl -sS -o "$work/body" -w '%{http_code}' -H "Authorization: Bearer $client_token" -H 'Content-Type: application/json' \
    --data "$1" "http://127.0.0.1:$client_bridge/__ipc/invoke"
}
got="$(client_call '{"command":"local_user_login","args":{"username":"admin","password":"pw","remember":false,"autoLogin":false}}')"
[[ "$got" == 200 ]] || { cat "$work/client.log"; fail "sign-in at the hub: $got $(cat "$work/body")"; }

watch_browsers "$client_pid" "$work/client-browsers"
got="$(client_call '{"command":"bkds_client_login"}')"
[[ "$got" == 200 && "$(cat "$work/body")" == null ]] || { cat "$work/client.log"; fail "bkds_client_login: $got $(cat "$work/body")"; }
unwatch
# The count that saw nothing below the hub sees the client's window: the measure works.
(( $(cat "$work/client-browsers") > 0 )) || fail "no browser was seen below the client"
for _ in $(tenths 10); do [[ "$(browsers_under "$client_pid")" == 0 ]] && break; sleep 0.1; done
[[ "$(browsers_under "$client_pid")" == 0 ]] || fail "the sign-in window stayed open"
[[ ! -e "$client/quorel.db" ]] || fail "the client created a database"

# The hub holds the site's token: its comparison reads BKDS with it.
got="$(web bkds_run_comparison '{"start_date":"2026-03-02","end_date":"2026-03-08"}')"
[[ "$got" == 200 ]] || fail "comparison at the hub after the hand-over: $got $(cat "$work/body")"

# The hub forgets the client's session (and its BKDS token): the sign-in still happens here, the
# token waits in the client and goes to the hub with the client's next sign-in there.
expect 200 '{"ok":true}' "$(web bkds_clear_session '{}')"
# A change of the account's password in this browser ends every other session of it.
expect 200 '{"ok":true}' "$(web local_user_change_own_password '{"old_password":"pw","new_password":"pw"}')"
got="$(client_call '{"command":"bkds_client_login"}')"
[[ "$got" == 422 && "$(cat "$work/body")" == '{"error":"session_expired_retry_after_login"}' ]] ||
  { cat "$work/client.log"; fail "hand-over to a hub that forgot the client: $got $(cat "$work/body")"; }
login
expect 409 '{"error":"needs_login"}' "$(web bkds_run_comparison '{"start_date":"2026-03-02","end_date":"2026-03-08"}')"
got="$(client_call '{"command":"local_user_login","args":{"username":"admin","password":"pw","remember":false,"autoLogin":false}}')"
[[ "$got" == 200 ]] || { cat "$work/client.log"; fail "second sign-in at the hub: $got $(cat "$work/body")"; }
for _ in $(tenths 10); do
  got="$(web bkds_run_comparison '{"start_date":"2026-03-02","end_date":"2026-03-08"}')"
  [[ "$got" == 200 ]] && break
  sleep 0.1
done
[[ "$got" == 200 ]] || fail "the waiting token never reached the hub: $got $(cat "$work/body")"
echo "bkds client login: ok"
