#!/usr/bin/env bash
# The loopback TDS responder of quorel-fake speaks what a SQL Server client other than ours
# expects: Debian's tsql signs in to it and reads SELECT DB_NAME(), also with encryption required
# (TLS negotiated in the pre-login); a wrong password and SQLite's syntax are refused.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/frame.bash"
command -v tsql >/dev/null || { echo "tsql missing: scripts/deps installs freetds-bin"; exit 1; }

start_fake fake tds
field() { fake_field fake tds "$1"; }
port="$(field port)"
user="$(field username)"
password="$(field password)"

# No freetds.conf of the machine or the user is read: only the command line counts.
export FREETDSCONF=/dev/null HOME="$work"
query() {  # query PASSWORD DATABASE SQL
  printf '%s\ngo\nexit\n' "$3" | tsql -H 127.0.0.1 -p "$port" -U "$user" -P "$1" -D "$2" -o q 2>&1
}
out="$(query "$password" YOPECK 'SELECT DB_NAME()')" || true
echo "$out" | grep -x 'YOPECK' >/dev/null || { echo "$out"; cat "$work/fake.err"; echo "tsql did not read the database name"; exit 1; }
out="$(query "$password" master 'SELECT name FROM sys.databases WHERE database_id > 4 ORDER BY name')" || true
echo "$out" | grep -x 'YOPECK_2023' >/dev/null || { echo "$out"; echo "tsql did not list the databases"; exit 1; }
out="$(query "yanlış" YOPECK 'SELECT DB_NAME()')" || true
echo "$out" | grep "Login failed for user 'yopeck'" >/dev/null || { echo "$out"; echo "a wrong password was not refused"; exit 1; }
out="$(query "$password" YOPECK 'SELECT name FROM sys.databases LIMIT 1')" || true
echo "$out" | grep -F "Incorrect syntax near 'LIMIT'" >/dev/null || { echo "$out"; echo "SQLite syntax was not refused"; exit 1; }
printf '[global]\n\tencryption = require\n' >"$work/freetds.conf"
out="$(FREETDSCONF="$work/freetds.conf" query "$password" YOPECK 'SELECT DB_NAME()')" || true
echo "$out" | grep -x 'YOPECK' >/dev/null || { echo "$out"; cat "$work/fake.err"; echo "tsql did not sign in with encryption required"; exit 1; }
echo ok
