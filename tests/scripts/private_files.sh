#!/usr/bin/env bash
# Started under the usual loose mask (022) on a fresh data folder, the program still makes what it
# writes its user's alone: the database with its -wal and -shm, the audit log and its folder, the
# logs of a debug run, the bridge's token; the same after it has stopped.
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
echo "private files: ok"
