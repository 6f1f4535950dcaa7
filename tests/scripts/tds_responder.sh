#!/usr/bin/env bash
# The loopback TDS responder of quorel-fake speaks what a SQL Server client other than ours
# expects: Debian's tsql signs in to it and reads SELECT DB_NAME(), also with encryption required
# (TLS negotiated in the pre-login); a wrong password and SQLite's syntax are refused.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/time_scale.bash"
fake="$3"
work="$(mktemp -d)"
pid=""
cleanup() {
  if [[ -n "$pid" ]]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
command -v tsql >/dev/null || { echo "tsql missing: scripts/deps installs freetds-bin"; exit 1; }

mkfifo "$work/in"
"$fake" --exit-on-stdin-eof tds <"$work/in" >"$work/out" 2>"$work/err" &
pid=$!
exec 3>"$work/in"
for _ in $(tenths 10); do grep -q '"ready":true' "$work/out" && break; sleep 0.1; done
grep -q '"ready":true' "$work/out" || { cat "$work/out" "$work/err"; echo "never ready"; exit 1; }
field() { python3 -c "import json,sys
for l in open(sys.argv[1]):
  j=json.loads(l)
  if j.get('mode')=='tds': print(j[sys.argv[2]])" "$work/out" "$1"; }
port="$(field port)"
user="$(field username)"
password="$(field password)"

# No freetds.conf of the machine or the user is read: only the command line counts.
export FREETDSCONF=/dev/null HOME="$work"
query() {  # query PASSWORD DATABASE SQL
  printf '%s\ngo\nexit\n' "$3" | tsql -H 127.0.0.1 -p "$port" -U "$user" -P "$1" -D "$2" -o q 2>&1
}
out="$(query "$password" YOPECK 'SELECT DB_NAME()')" || true
echo "$out" | grep -x 'YOPECK' >/dev/null || { echo "$out"; cat "$work/err"; echo "tsql did not read the database name"; exit 1; }
out="$(query "$password" master 'SELECT name FROM sys.databases WHERE database_id > 4 ORDER BY name')" || true
echo "$out" | grep -x 'YOPECK_2023' >/dev/null || { echo "$out"; echo "tsql did not list the databases"; exit 1; }
out="$(query "yanlış" YOPECK 'SELECT DB_NAME()')" || true
echo "$out" | grep "Login failed for user 'yopeck'" >/dev/null || { echo "$out"; echo "a wrong password was not refused"; exit 1; }
out="$(query "$password" YOPECK 'SELECT name FROM sys.databases LIMIT 1')" || true
echo "$out" | grep -F "Incorrect syntax near 'LIMIT'" >/dev/null || { echo "$out"; echo "SQLite syntax was not refused"; exit 1; }
printf '[global]\n\tencryption = require\n' >"$work/freetds.conf"
out="$(FREETDSCONF="$work/freetds.conf" query "$password" YOPECK 'SELECT DB_NAME()')" || true
echo "$out" | grep -x 'YOPECK' >/dev/null || { echo "$out"; cat "$work/err"; echo "tsql did not sign in with encryption required"; exit 1; }
echo ok
