#!/usr/bin/env bash
# A start on a database from before versioned migrations: with QUOREL_DISABLE_SCHEMA_RECONCILE
# it stays untouched; a start without the switch adopts it and applies the later versions.
set -euo pipefail
quorel="$1"
sql="$2"
work="$(mktemp -d)"
pid=""
trap '[[ -n "$pid" ]] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config" QUOREL_LOG=debug
mkdir -p "$work/data"
db="$work/data/quorel.db"

source "$(dirname "$0")/start_lib.bash"

"$sql" "$db" "CREATE TABLE individuals (uuid TEXT PRIMARY KEY, full_name TEXT NOT NULL,
  fetched_at TEXT NOT NULL DEFAULT (datetime('now')), updated_at TEXT NOT NULL DEFAULT (datetime('now')))" \
  "INSERT INTO individuals (uuid, full_name) VALUES ('p1', 'Ayşe')"

# Left unversioned, the file lacks the credentials table: reading the stored login is one of the
# failures that end the start.
QUOREL_DISABLE_SCHEMA_RECONCILE= start "$work/skip.log" "bootstrap failed"
grep -q "legacy install left unversioned.*policy=Skip" "$work/skip.log" || { cat "$work/skip.log"; exit 1; }
grep -q "bootstrap failed: no such table: credentials" "$work/skip.log" || { cat "$work/skip.log"; exit 1; }
[[ "$("$sql" "$db" "SELECT count(*) FROM sqlite_master WHERE name = 'schema_migrations'")" == 0 ]] || { echo "versioned under Skip"; exit 1; }

start "$work/heal.log" "schema upgrade applied"
grep -q "legacy install adopted into versioned migrations.*changed_schema=true" "$work/heal.log" || { cat "$work/heal.log"; exit 1; }
[[ "$("$sql" "$db" "SELECT group_concat(version) FROM schema_migrations")" == "1,2,3,4,5,6,7" ]] || { echo "not versioned"; exit 1; }
[[ "$("$sql" "$db" "SELECT full_name || ':' || source FROM individuals")" == "Ayşe:zuv" ]] || { echo "row lost"; exit 1; }
ls "$work/data" | grep -q '^quorel.db.bak\.' || { echo "no backup"; exit 1; }

start "$work/again.log" "schema up to date"
echo "legacy start: ok"
