#!/usr/bin/env bash
# The WEÇOS sign-in of a running program: a visible chromium (under a virtual display) on the
# loopback WEÇOS application's sign-in page, the session sealed in the database, one sign-in at a
# time, and a cancel that ends the waiting window's process. No profile or chromium stays behind.
set -euo pipefail
if [[ -z "${DISPLAY:-}" ]]; then exec xvfb-run -a -s "-screen 0 1400x900x24" bash "$0" "$@"; fi
source "$(dirname "${BASH_SOURCE[0]}")/serve_lib.bash"

# wecos_fake NAME ARGS...: a WEÇOS fake; its address in $url.
wecos_fake() {
  local name="$1"
  shift
  start_fake "$name" wecos "$@"
  url="$(fake_field "$name" wecos url)"
  [[ "$url" == http://127.0.0.1:* ]] || { cat "$work/$name.out"; fail "no WEÇOS fake"; }
}
# Our own chromium processes: those on a profile under this data folder.
chromium_pids() { pgrep -f -- "--user-data-dir=$data/browser-profiles/" || true; }
count() { grep -cF -- "$1" "$events" || true; }

wecos_fake ok
ok_url="$url"
wecos_fake never --login never
never_url="$url"

# Signed in: the progress in order, then done; the session sealed with the fake's code.
serve QUOREL_WECOS_URL="$ok_url"
listen_events "$work/events1"
expect 200 null "$(bridge '{"command":"wecos_start_login"}')"
wait_event '"event":"wecos_login_done"'
order="$(grep -o '"phase":"[a-z_]*"\|"event":"wecos_login_done"\|"event":"wecos_login_error"' "$events" | tr '\n' ' ')"
[[ "$order" == '"phase":"opening" "phase":"login_wait" "event":"wecos_login_done" ' ]] || fail "events: $order"
ask "$data/quorel.db" "SELECT length(wecos_user_cipher)>0, krm_kod FROM wecos_session" \
  "SELECT instr(wecos_user_cipher, CAST('u-123' AS BLOB)) FROM wecos_session"
row="${answer[0]}"
[[ "$row" == "1"*"K42" ]] || fail "stored session: $row"
[[ "${answer[1]}" == 0 ]] ||
  fail "the session is stored in the clear"
for _ in $(tenths 10); do [[ -z "$(chromium_pids)" ]] && break; sleep 0.1; done
[[ -z "$(chromium_pids)" ]] || fail "the sign-in window stayed open"
stop

# A page that never signs in: a second start is refused, and a cancel ends that chromium.
serve QUOREL_WECOS_URL="$never_url"
listen_events "$work/events2"
expect 200 null "$(bridge '{"command":"wecos_start_login"}')"
wait_event '"phase":"login_wait"'
browser=""
for _ in $(tenths 10); do browser="$(chromium_pids | head -n 1)"; [[ -n "$browser" ]] && break; sleep 0.1; done
[[ -n "$browser" ]] || fail "no chromium for the sign-in"
expect 422 '{"error":"already_running"}' "$(bridge '{"command":"wecos_start_login"}')"
expect 200 null "$(bridge '{"command":"wecos_cancel_login"}')"
for _ in $(tenths 15); do kill -0 "$browser" 2>/dev/null || break; sleep 0.1; done
kill -0 "$browser" 2>/dev/null && fail "the cancelled window's chromium still runs"
wait_event '"event":"wecos_login_error"'
sleep 1
[[ "$(count '"event":"wecos_login_error"')" == 1 && "$(count '"event":"wecos_login_done"')" == 0 ]] ||
  { cat "$events"; fail "not exactly one error"; }
grep -F '"message":"giris_iptal"' "$events" >/dev/null || { cat "$events"; fail "the error is not the cancel"; }

# Quitting while a window waits for the user closes it too.
expect 200 null "$(bridge '{"command":"wecos_start_login"}')"
wait_event '"phase":"login_wait"' 2
stop
grep 'background work still running at exit' "$log" >/dev/null && fail "the waiting sign-in held the exit"

[[ -z "$(chromium_pids)" ]] || fail "a chromium of the test still runs"
[[ -z "$(ls -A "$data/browser-profiles")" ]] || fail "profiles left: $(ls -A "$data/browser-profiles")"
