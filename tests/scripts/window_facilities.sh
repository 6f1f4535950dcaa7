#!/usr/bin/env bash
# The window's facilities for real, called as the page calls them (through the loopback command
# bridge, which stands for the main window): a notification reaches the notification server
# (dunst) and is listed as active, the permission follows the server, and the save dialog answers
# the test's path.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/lib/window_lib.bash"
on_virtual_display xvfb-run dbus-run-session dunst dunstctl curl python3

window_test_setup "$1"
printf '[global]\n    history_length = 20\n' >"$work/dunstrc"
dunst -config "$work/dunstrc" >"$work/dunst.log" 2>&1 &
dunst_pid=$!
at_exit 'reap "$dunst_pid"'
for _ in $(tenths 5); do dunstctl is-paused >/dev/null 2>&1 && break; sleep 0.1; done

port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
export QUOREL_TEST_SAVE_PATH="$work/rapor.xlsx"
start_window_program --ipc-bridge "$port"
wait_for "$debug_log" 'webview.page_load .*event=Finished' 90
token="$(cat "$data/ipc-bridge.token")"

invoke() {
  curl -s -H "authorization: Bearer $token" -H 'content-type: application/json' \
    --data "{\"command\":\"$1\",\"args\":$2}" "http://127.0.0.1:$port/__ipc/invoke"
}

[[ "$(invoke 'plugin:notification|is_permission_granted' '{}')" == true ]] ||
  fail "notifications not granted with a server on the bus"
[[ "$(invoke 'plugin:notification|notify' '{"options":{"title":"Quorel deneme","body":"Ders başladı"}}')" == null ]] ||
  fail "notify failed"
for _ in $(tenths 5); do dunstctl history 2>/dev/null | grep 'Quorel deneme' >/dev/null && break; dunstctl close-all 2>/dev/null || true; sleep 0.1; done
dunstctl history | grep 'Quorel deneme' >/dev/null || fail "the notification did not reach the server: $(dunstctl history)"
saved="$(invoke 'plugin:dialog|save' '{"options":{"defaultPath":"rapor.xlsx","filters":[{"name":"Excel","extensions":["xlsx"]}]}}')"
[[ "$saved" == "\"$QUOREL_TEST_SAVE_PATH\"" ]] || fail "save dialog answered $saved"

stop_window_program TERM
echo "window facilities: ok"
