#!/usr/bin/env bash
# The program starts headless without the window's libraries, logs its start, keeps its
# keep-awake quiet (no login manager here: an info line, no warning), and exits 0 on SIGTERM and
# on SIGINT.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/time_scale.bash"
quorel="$1"
work="$(mktemp -d)"
at_exit 'rm -rf "$work"'
export XDG_CONFIG_HOME="$work/config" QUOREL_LOG=info
# No login manager to ask, on any machine: the system bus is a socket nobody listens on.
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-system-bus"
for sig in TERM INT; do
  log="$work/out-$sig.log"
  "$quorel" --headless --web-port 0 --data-dir "$work/data" >"$log" 2>&1 &
  pid=$!
  for _ in $(tenths 10); do grep -q 'data folder ready' "$log" && break; sleep 0.1; done
  grep -q 'quorel started' "$log" || { cat "$log"; echo "no start line"; exit 1; }
  grep -q 'data folder ready' "$log" || { cat "$log"; echo "bootstrap did not reach the data folder"; exit 1; }
  # The window's libraries come with the window module only: a headless process maps none.
  maps="$(cat "/proc/$pid/maps")"
  if grep -E 'libgtk-3|libwebkit2gtk|quorel-window' <<<"$maps" >/dev/null; then
    echo "a headless start loaded the window's libraries:"
    grep -E 'libgtk-3|libwebkit2gtk|quorel-window' <<<"$maps" | awk '{print $6}' | sort -u
    exit 1
  fi
  # The bootstrap applies the stored keep-awake wish; the keep-awake thread tells what came of it.
  for _ in $(tenths 20); do grep -q 'keep_awake: no login manager reachable' "$log" && break; sleep 0.1; done
  grep -q 'INFO.*keep_awake: no login manager reachable' "$log" || { cat "$log"; echo "no keep-awake info line"; exit 1; }
  if grep -iE 'WARN.*keep.?awake' "$log"; then echo "a start without a window warned about keep-awake"; exit 1; fi
  kill -"$sig" "$pid"
  set +e
  wait "$pid"
  rc=$?
  set -e
  [[ $rc -eq 0 ]] || { cat "$log"; echo "exit status $rc after SIG$sig"; exit 1; }
done
[[ -d "$work/data" ]] || { echo "data folder not created"; exit 1; }
[[ "$(stat -c %a "$work/data")" == 700 ]] || { echo "data folder not private"; exit 1; }
keys="$work/config/quorel/keys.json"
[[ "$(stat -c %a "$keys")" == 600 ]] || { echo "keys.json not 0600"; exit 1; }
echo "headless start: ok"
