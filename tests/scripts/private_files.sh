#!/usr/bin/env bash
# Started under the usual loose mask (022) on a fresh data folder, the program still makes what it
# writes its user's alone: the database with its -wal and -shm, the audit log and its folder, the
# logs of a debug run, the bridge's token; the same after it has stopped. A database with its -wal
# and -shm left open to others (as an older version could leave them) is made private at the next
# start, which also removes the new files that killed writes left in the data and key folders. What it starts for its user, a browser for a link, runs under the user's mask (022), not
# its own, also after a restart.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/serve_lib.bash"
umask 022

# What the program wrote that anyone but its user may read, write or enter.
loose() { find "$data" "$XDG_CONFIG_HOME" -perm /077 -printf '%m %p\n'; }

serve
db="$data/quorel.db"
add_admin
login
# An audit entry, so that the month's audit file exists.
expect 200 '0' "$(web mebbis_apply_matches '{"matches":[]}')"
for _ in $(tenths 10); do compgen -G "$data/audit/audit-*.log" >/dev/null && break; sleep 0.1; done
for f in "$db" "$db-wal" "$db-shm" "$data/ipc-bridge.token"; do
  [[ -f "$f" ]] || { ls -laR "$data"; fail "no $f"; }
done
compgen -G "$data/audit/audit-*.log" >/dev/null || { ls -laR "$data"; fail "no audit file"; }
[[ -z "$(loose)" ]] || fail "readable by others while running: $(loose)"
stop
[[ -z "$(loose)" ]] || fail "readable by others after the stop: $(loose)"

# A debug run writes its log into the data folder.
"$quorel" --headless --debug --web-port 0 --lan-port 0 --data-dir "$data" >"$log" 2>&1 &
pid=$!
for _ in $(tenths 20); do grep -qs 'bootstrap finished' "$data"/logs/quorel.log.* && break; sleep 0.1; done
grep -qs 'bootstrap finished' "$data"/logs/quorel.log.* || { ls -laR "$data"; fail "no debug log"; }
[[ -z "$(loose)" ]] || fail "readable by others in a debug run: $(loose)"
stop

# A run killed in the middle leaves its -wal and -shm beside the database; all three made readable
# by others, as by an older version, are the user's alone again once the next start has opened them.
serve
kill -KILL "$pid"
wait "$pid" 2>/dev/null || true
pid=""
for f in "$db" "$db-wal" "$db-shm"; do
  [[ -f "$f" ]] || { ls -la "$data"; fail "no $f after the kill"; }
  chmod 644 "$f"
done
# A write killed before its new file had its name leaves that file beside the old one (a file
# system without nameless files): the next start removes those of the data and key folders, and
# nothing that merely looks like one.
keys="$XDG_CONFIG_HOME/quorel"
mkdir -p -m 700 "$keys"
left=("$data/.client.json.quorel-new-K1ll3dW0rk" "$keys/.keys.json.quorel-new-K1ll3dW0rk")
kept=("$data/.client.json.quorel-new-K1ll3d" "$keys/.keys.json.backup")
for f in "${left[@]}" "${kept[@]}"; do printf 'left' >"$f"; chmod 600 "$f"; done
serve
for f in "$db" "$db-wal" "$db-shm"; do
  [[ "$(stat -c %a "$f")" == 600 ]] || { ls -la "$data"; fail "$f is $(stat -c %a "$f") after the start"; }
done
for f in "${left[@]}"; do [[ ! -e "$f" ]] || { ls -la "$data" "$keys"; fail "$f is still there after the start"; }; done
for f in "${kept[@]}"; do [[ -f "$f" ]] || { ls -la "$data" "$keys"; fail "the start removed $f"; }; done
rm -f "${kept[@]}"
# An attempt given up on a taken port may have made the change (and logged it) before this one.
cat "$log.tried" "$log" | grep -q 'a database file open to other users was made private' ||
  fail "the change was not logged"
stop

# The browser the program opens for a link writes the mask it runs under.
printf '#!/bin/sh\numask >"%s.tmp" && mv "%s.tmp" "%s"\n' "$work/browser-umask" "$work/browser-umask" \
  "$work/browser-umask" >"$work/browser"
chmod 755 "$work/browser"
# browser_mask: opens a link through the bridge and prints the mask the browser ran under.
browser_mask() {
  rm -f "$work/browser-umask"
  expect 200 'null' "$(bridge '{"command":"open_external_url","args":{"url":"http://127.0.0.1:9/"}}')"
  for _ in $(tenths 10); do [[ -s "$work/browser-umask" ]] && break; sleep 0.1; done
  [[ -s "$work/browser-umask" ]] || fail "the browser was not started"
  cat "$work/browser-umask"
}
serve BROWSER="$work/browser"
mask="$(browser_mask)"
[[ "$mask" == 0022 ]] || fail "the browser ran under the mask $mask"
# restart_app replaces the process by a fresh start, whose browsers still get the user's mask.
before=$(grep -c 'bootstrap finished' "$log")
bridge '{"command":"restart_app","args":{}}' >/dev/null 2>&1 || true
for _ in $(tenths 30); do [[ "$(grep -c 'bootstrap finished' "$log")" -gt "$before" ]] && break; sleep 0.1; done
[[ "$(grep -c 'bootstrap finished' "$log")" -gt "$before" ]] || fail "the restarted program did not finish its start"
token="$(cat "$data/ipc-bridge.token")"
mask="$(browser_mask)"
[[ "$mask" == 0022 ]] || fail "after a restart the browser ran under the mask $mask"
stop
echo "private files: ok"
