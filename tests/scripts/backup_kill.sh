#!/usr/bin/env bash
# Starts killed with SIGKILL at random moments around the pre-migration backup, then a clean start:
# no cut-off copy or journal is left, every backup left is whole, and a complete backup is gone
# only when three complete newer ones exist.
set -euo pipefail
source "$(dirname "$0")/start_lib.bash"
# KEEP=1 keeps a copy of the scratch folder (the frame removes the folder itself) to look into.
at_exit 'reap -KILL "$pid"; pid=""; [[ -z "${KEEP:-}" ]] || { kept="$(mktemp -d)"; cp -a "$work/." "$kept/"; echo "kept $kept"; }'
db="$work/data/quorel.db"
kills="${BACKUP_KILLS:-20}"

start "$work/first.log" "schema upgrade applied"
# Enough pages that a copy takes a while.
sql_run "$db" "CREATE TABLE filler (b BLOB)" \
  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 12000) INSERT INTO filler SELECT randomblob(1500) FROM n"

backups() { (cd "$work/data" && ls -1 | grep -E '^quorel\.db\.bak\.[0-9]{8}T[0-9]{6}\.[0-9]{3}$' || true); }
seen="$work/seen"
: >"$seen"
cut_off=0
for i in $(seq "$kills"); do
  # A pending migration: the start copies the file before it migrates.
  sql_run "$db" "DELETE FROM schema_migrations WHERE version = 6"
  "$quorel" --headless --web-port 0 --data-dir "$work/data" >"$work/kill-$i.log" 2>&1 &
  pid=$!
  # The random moment of the kill (not a wait for anything): while the start opens, copies and migrates the file.
  sleep "$(awk -v r="$RANDOM" 'BEGIN { printf "%.3f", 0.15 + (r % 1300) / 1000 }')"
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
  ls "$work/data" | grep '\.partial' >/dev/null && cut_off=$((cut_off + 1))
  # Only whole copies carry a backup's name.
  for b in $(backups); do
    if ls "$work/data" | grep -x "$b-journal" >/dev/null; then echo "a backup name on a cut-off copy: $b"; exit 1; fi
    grep -qx "$b" "$seen" || echo "$b" >>"$seen"
  done
done

start "$work/clean.log" "bootstrap finished"
leftovers="$(ls "$work/data" | grep -E '\.partial|\.bak\..*-journal' || true)"
[[ -z "$leftovers" ]] || { echo "left behind: $leftovers"; exit 1; }
final="$(backups)"
for b in $final; do
  grep -qx "$b" "$seen" || echo "$b" >>"$seen"
  sql_run "$work/data/$b" "SELECT count(*) FROM filler" >/dev/null || { echo "backup $b does not open"; exit 1; }
done
[[ "$(echo "$final" | grep -c .)" -le 3 ]] || { echo "more than three backups: $final"; exit 1; }
while read -r b; do
  echo "$final" | grep -x "$b" >/dev/null && continue
  newer="$(echo "$final" | awk -v b="$b" '$0 > b' | grep -c . || true)"
  [[ "$newer" -ge 3 ]] || { echo "backup $b pruned with only $newer newer complete ones"; exit 1; }
done <"$seen"
echo "backup kill: ok ($kills kills, $cut_off during a copy, $(grep -c . "$seen") backups seen)"
