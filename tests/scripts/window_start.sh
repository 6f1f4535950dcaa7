#!/usr/bin/env bash
# The desktop window on a virtual display: it shows the built-in UI (a screenshot goes to
# <build>/ui-screenshots/window/main.png), the window debug log follows the start, the first
# start writes the autostart entry for its folder and ports, a close request
# after the start-up guard hides the window while the program keeps running, a second start shows
# it again, and SIGTERM ends the program with status 0.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/lib/window_lib.bash"
on_virtual_display xvfb-run dbus-run-session xdotool xwd convert python3

window_test_setup "$1"
start_window_program

wait_for "$debug_log" 'webview.page_load .*event=Finished url=quorel://app/' 90
for line in setup.main_window.created tray.build.ok; do
  grep -q "$line" "$debug_log" || fail "window-debug.log lacks $line"
done
wid="$(main_window_id)"
[[ -n "$wid" ]] || fail "no window titled Quorel"
take_screenshot "$wid" main

# The first start with a window turns start at logon on, for this run's folder and ports.
wait_for "$log" 'autostart enabled by default on first run' 60
exec_line="$(grep '^Exec=' "$XDG_CONFIG_HOME/autostart/quorel.desktop")"
[[ "$exec_line" == *'" "--data-dir" "'"$data"'" "--web-port" "0" "--lan-port" "0"' ]] || fail "autostart entry: $exec_line"

# The start-up guard re-shows a close within 3 s of the start; after it a close hides to the tray.
# The wait lets the guard's time pass: the program started before it.
sleep 3
python3 "$here/lib/x11_close.py" "$wid"
wait_for "$debug_log" 'window.hide.after_close_requested.ok' 10
grep -q 'window.close_requested.user_close' "$debug_log" || fail "the close was not taken as the user's"
kill -0 "$pid" 2>/dev/null || fail "the program ended on a close request"
xdotool search --onlyvisible --name '^Quorel$' >/dev/null && fail "the window is still visible after the close"

# A second start hands over to the running copy, which shows its window again.
second_rc=0
timeout "$(scaled 60)" "$quorel" --data-dir "$data" --web-port 0 --lan-port 0 >"$work/second.log" 2>&1 || second_rc=$?
[[ $second_rc -eq 0 ]] || { cat "$work/second.log"; fail "the second start ended with $second_rc"; }
wait_for "$debug_log" 'window.show.ok' 10
grep -q 'window.show_main.before' "$debug_log" || fail "the second start did not show the window"
for _ in $(tenths 5); do xdotool search --onlyvisible --name '^Quorel$' >/dev/null && break; sleep 0.1; done
xdotool search --onlyvisible --name '^Quorel$' >/dev/null || fail "the window did not come back"

stop_window_program TERM
echo "window start: ok"
