#!/usr/bin/env bash
# A headless start on an empty data folder creates the encrypted database at the newest schema
# version; a second start applies nothing.
set -euo pipefail
source "$(dirname "$0")/start_lib.bash"
export QUOREL_LOG=debug
db="$work/data/quorel.db"

start "$work/first.log" "schema upgrade applied"
[[ -f "$db" ]] || { echo "no quorel.db"; exit 1; }
head -c 16 "$db" | grep "SQLite format 3" >/dev/null && { echo "quorel.db is not encrypted"; exit 1; }
[[ "$(grep -c 'migration applied' "$work/first.log")" == 11 ]] || { cat "$work/first.log"; echo "not eleven migrations"; exit 1; }

ask "$db" "SELECT version, description FROM schema_migrations ORDER BY version" "SELECT id, name FROM lesson_kinds ORDER BY id" \
  "SELECT group_concat(name, ',') FROM (SELECT name FROM pragma_table_info('individuals') ORDER BY cid)"
rows="${answer[0]}"
expected=$'1\tinitial schema (baseline, frozen 2026-09-01)
2\tcontact phone field enabled by default
3\tservices (student service preference + plan service)
4\tservice notes on individuals and plan students
5\treturn (drop-off) service on individuals and plan students
6\tscreens.kind CHECK accepts service_tracking (table rebuild)
7\tapp_settings.zuv_auto_repoint (LAN re-pointing needs confirmation by default)
8\tactivity and computed lesson times written at +03:00
9\tactivity and lesson times in the one stored form
10\tindexes of the activity and lesson times in another form
11\tindexes of the activity and lesson times not in the one form'
[[ "$rows" == "$expected" ]] || { printf 'schema_migrations:\n%s\n' "$rows"; exit 1; }

kinds="${answer[1]}"
[[ "$kinds" == $'1\tBKDS\n2\tEvde Eğitim\n3\tPolis Vakfı\n4\tÖzel' ]] || { printf 'lesson kinds:\n%s\n' "$kinds"; exit 1; }

cols="${answer[2]}"
want_cols="uuid,full_name,full_name_plain,full_name_masked_override,identity_number,identity_number_plain,identity_number_masked_override,individual_type,source,deleted_at,merged_into_uuid,merged_at,visible_weekdays,show_in_planning,sort_order,default_lesson_kind_id,fetched_at,updated_at,plain_updated_at,service_id,service_note,return_service_mode,return_service_id,return_note"
[[ "$cols" == "$want_cols" ]] || { echo "individuals columns: $cols"; exit 1; }

start "$work/second.log" "schema up to date"
grep -q 'migration applied' "$work/second.log" && { cat "$work/second.log"; echo "second start applied a migration"; exit 1; }
[[ "$(sql_run "$db" "SELECT count(*) FROM schema_migrations")" == 11 ]] || { echo "schema_migrations changed"; exit 1; }

# Killed while running, the file keeps its write-ahead companions beside it.
"$quorel" --headless --web-port 0 --data-dir "$work/data" >"$work/killed.log" 2>&1 &
pid=$!
for _ in $(tenths 20); do grep -q "bootstrap finished" "$work/killed.log" && break; sleep 0.1; done
grep -q "bootstrap finished" "$work/killed.log" || { cat "$work/killed.log"; exit 1; }
kill -KILL "$pid"; wait "$pid" || true; pid=""
[[ -f "$db-wal" && -f "$db-shm" ]] || { ls -la "$work/data"; echo "no -wal/-shm after a kill"; exit 1; }
before="$(sha256sum "$db" "$db-wal" "$db-shm")"

# Another key cannot open it: the program says so in one line without the key, ends with a
# non-zero status, and writes nothing to the file or its companions.
wrong=$(printf 'cd%.0s' $(seq 32))
QUOREL_DB_KEY=$wrong start "$work/wrong.log" "bootstrap failed"
grep -q "bootstrap failed: the database key does not open $db: check QUOREL_DB_KEY or keys.json" "$work/wrong.log" \
  || { cat "$work/wrong.log"; exit 1; }
grep -qi "$wrong" "$work/wrong.log" && { echo "the key was logged"; exit 1; }
[[ "$(sha256sum "$db" "$db-wal" "$db-shm")" == "$before" ]] || { sha256sum "$db"*; echo "a wrong key changed the files"; exit 1; }

# The same key written in upper case opens the same file.
upper="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["db_key"].upper())' "$work/config/quorel/keys.json")"
QUOREL_DB_KEY=$upper start "$work/upper.log" "schema up to date"

# No key at all beside an existing database: nothing is generated, the start stops and says
# where the key is read from.
mv "$work/config/quorel/keys.json" "$work/keys.json.away"
start "$work/nokey.log" "bootstrap failed"
grep -q "no database key is configured for the existing database $db: set QUOREL_DB_KEY or db_key in" "$work/nokey.log" \
  || { cat "$work/nokey.log"; exit 1; }
[[ ! -e "$work/config/quorel/keys.json" ]] || { echo "keys generated beside an existing database"; exit 1; }
mv "$work/keys.json.away" "$work/config/quorel/keys.json"
echo "database start: ok"
