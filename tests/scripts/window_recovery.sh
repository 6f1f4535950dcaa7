#!/usr/bin/env bash
# Webview recovery with the real window: when the window's web process is killed, the page is
# loaded again and the recovery is written to the window debug log; the program keeps running.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/lib/window_lib.bash"
on_virtual_display xvfb-run dbus-run-session pgrep

window_test_setup "$1"
start_window_program
wait_for "$debug_log" 'webview.page_load .*event=Finished url=quorel://app/' 90

# The window's web process is a child of the program.
web=""
for _ in $(tenths 5); do
  web="$(pgrep -P "$pid" -f WebKitWebProcess | head -n 1 || true)"
  [[ -n "$web" ]] && break
  sleep 0.1
done
[[ -n "$web" ]] || fail "no web process under the program"
loads_before="$(grep -c 'webview.page_load .*event=Finished' "$debug_log")"
kill -KILL "$web"

wait_for "$debug_log" 'webview.recovery.render_exited label=main action=reload' 10
for _ in $(tenths 30); do
  [[ "$(grep -c 'webview.page_load .*event=Finished' "$debug_log")" -gt "$loads_before" ]] && break
  sleep 0.1
done
[[ "$(grep -c 'webview.page_load .*event=Finished' "$debug_log")" -gt "$loads_before" ]] ||
  fail "the page was not loaded again"
kill -0 "$pid" 2>/dev/null || fail "the program ended with its web process"

stop_window_program INT
echo "window recovery: ok"
