#!/usr/bin/env bash
# The tray on a virtual display and a session bus: its menu, as the bus exports it, lists "Göster",
# "Gizle" and "Çıkış"; "Gizle" hides the window, "Göster" shows it, "Çıkış" ends the program with
# status 0.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/lib/window_lib.bash"
on_virtual_display xvfb-run dbus-run-session gdbus xdotool python3

window_test_setup "$1"
start_window_program
wait_for "$debug_log" 'tray.build.ok' 90
wait_for "$debug_log" 'webview.page_load .*event=Finished' 90

# The program's own connection to the session bus.
bus_name=""
for _ in $(tenths 10); do
  for name in $(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.ListNames | grep -o "':[0-9.]*'" | tr -d "'"); do
    owner="$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.GetConnectionUnixProcessID "$name" 2>/dev/null | sed -n 's/.*uint32 \([0-9]*\).*/\1/p' || true)"
    if [[ "$owner" == "$pid" ]] && gdbus introspect --session --dest "$name" \
        --object-path /org/ayatana/NotificationItem/main/Menu 2>/dev/null | grep com.canonical.dbusmenu >/dev/null; then
      bus_name="$name"
    fi
  done
  [[ -n "$bus_name" ]] && break
  sleep 0.1
done
[[ -n "$bus_name" ]] || fail "the tray menu is not on the session bus"
menu=/org/ayatana/NotificationItem/main/Menu
layout="$(gdbus call --session --dest "$bus_name" --object-path "$menu" \
  --method com.canonical.dbusmenu.GetLayout 0 10 '[]')"

# item_id LABEL: the menu item's id in the exported layout.
item_id() {
  LAYOUT="$layout" python3 - "$1" <<'PY'
import os, re, sys
for m in re.finditer(r"\((\d+), \{([^{}]*)\}", os.environ["LAYOUT"]):
    if "'label': <'%s'>" % sys.argv[1] in m.group(2):
        print(m.group(1))
        break
PY
}
for label in Göster Gizle Çıkış; do
  [[ -n "$(item_id "$label")" ]] || fail "the tray menu lacks $label: $layout"
done
click() {
  gdbus call --session --dest "$bus_name" --object-path "$menu" --method com.canonical.dbusmenu.Event \
    "$(item_id "$1")" clicked '<0>' 0 >/dev/null
}

click Gizle
wait_for "$debug_log" 'tray.menu.hide.ok' 10
click Göster
wait_for "$debug_log" 'tray.menu.show' 10
wait_for "$debug_log" 'window.show.ok' 10

click Çıkış
rc=0
for _ in $(tenths 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
wait "$pid" || rc=$?
pid=""
[[ $rc -eq 0 ]] || fail "exit status $rc after Çıkış"
grep -q 'tray.menu.quit' "$debug_log" || fail "the quit was not logged"
echo "window tray: ok"
