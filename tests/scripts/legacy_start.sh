#!/usr/bin/env bash
# A start on a database from before versioned migrations: with QUOREL_DISABLE_SCHEMA_RECONCILE
# it stays untouched; a start without the switch adopts it and applies the later versions.
set -euo pipefail
source "$(dirname "$0")/start_lib.bash"
export QUOREL_LOG=debug
mkdir -p "$work/data"
db="$work/data/quorel.db"

# Its people table lacks columns whose defaults are expressions (datetime('now')), which ALTER
# TABLE cannot add: adoption rebuilds that table with its row.
sql_run --create "$db" "CREATE TABLE individuals (uuid TEXT PRIMARY KEY, full_name TEXT NOT NULL)" \
  "INSERT INTO individuals (uuid, full_name) VALUES ('p1', 'Ayşe')"

# Left unversioned, the file lacks the credentials table: reading the stored login is one of the
# failures that end the start.
QUOREL_DISABLE_SCHEMA_RECONCILE= start "$work/skip.log" "bootstrap failed"
grep -q "legacy install left unversioned.*policy=Skip" "$work/skip.log" || { cat "$work/skip.log"; exit 1; }
grep -q "bootstrap failed: no such table: credentials" "$work/skip.log" || { cat "$work/skip.log"; exit 1; }
[[ "$(sql_run "$db" "SELECT count(*) FROM sqlite_master WHERE name = 'schema_migrations'")" == 0 ]] || { echo "versioned under Skip"; exit 1; }

start "$work/heal.log" "bootstrap finished"
grep -q "legacy install adopted into versioned migrations.*changed_schema=true" "$work/heal.log" || { cat "$work/heal.log"; exit 1; }
ask "$db" "SELECT group_concat(version) FROM schema_migrations" "SELECT full_name || ':' || source FROM individuals" \
  "SELECT count(*) FROM individuals WHERE fetched_at LIKE '20%'" "SELECT username FROM users"
[[ "${answer[0]}" == "1,2,3,4,5,6,7,8,9,10,11" ]] || { echo "not versioned"; exit 1; }
[[ "${answer[1]}" == "Ayşe:zuv" ]] || { echo "row lost"; exit 1; }
ls "$work/data" | grep '^quorel.db.bak\.' >/dev/null || { echo "no backup"; exit 1; }

[[ "${answer[2]}" == 1 ]] || { echo "no fetched_at"; exit 1; }
# The default administrator: its password file is named, the password itself never logged.
pwfile="$work/config/quorel/initial-admin-password"
grep -q "created default local admin user after legacy schema adoption.*password_file=$pwfile" "$work/heal.log" \
  || { cat "$work/heal.log"; exit 1; }
[[ "$(stat -c %a "$pwfile")" == 600 ]] || { echo "password file not private"; exit 1; }
grep -qF "$(cat "$pwfile")" "$work/heal.log" && { echo "the password was logged"; exit 1; }
[[ "${answer[3]}" == admin ]] || { echo "no admin"; exit 1; }

# The adopted file serves the web API.
for _ in 1 2 3 4 5; do
  port=$((20000 + RANDOM % 40000))
  start_logged "$work/web.log" "$quorel" --headless --web-port "$port" --data-dir "$work/data"
  pid=$!
  # A port another test took meanwhile ends this start (no window, no web server): try another.
  for _ in $(tenths 20); do grep -q "web_server listening\|web_server exited" "$work/web.log" && break; sleep 0.1; done
  if grep -q "web_server listening" "$work/web.log"; then
    for _ in $(tenths 20); do grep -q "bootstrap finished" "$work/web.log" && break; sleep 0.1; done
    grep -q "bootstrap finished" "$work/web.log" || { cat "$work/web.log"; exit 1; }
    break
  fi
  kill -TERM "$pid" 2>/dev/null || true; wait "$pid" || true; pid=""
done
[[ -n "$pid" ]] || { cat "$work/web.log"; echo "no free port in five tries"; exit 1; }
body="$(python3 -c 'import json,sys; print(json.dumps({"username": "admin", "password": open(sys.argv[1]).read().strip()}))' "$pwfile")"
status="$(curl -s -o /dev/null -w "%{http_code}" -H 'content-type: application/json' -d "$body" "http://127.0.0.1:$port/api/login")"
[[ "$status" == 200 ]] || { cat "$work/web.log"; echo "web API answered $status"; exit 1; }
kill -TERM "$pid"; wait "$pid"; pid=""

start "$work/again.log" "schema up to date"
echo "legacy start: ok"
