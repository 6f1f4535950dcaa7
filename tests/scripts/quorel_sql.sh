#!/usr/bin/env bash
# quorel-sql creates and reads an encrypted database under the configured key.
set -euo pipefail
sql="$2"
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/at_exit.bash"
work="$(mktemp -d)"
at_exit 'rm -rf "$work"'
export XDG_CONFIG_HOME="$work/config"
db="$work/t.db"
# A path that does not exist is refused, and nothing is created there, unless --create asks.
if "$sql" "$db" "SELECT 1" >/dev/null 2>"$work/err"; then echo "a missing database was opened"; exit 1; fi
grep -q "does not exist" "$work/err" || { cat "$work/err"; exit 1; }
[[ ! -e "$db" ]] || { echo "a missing path was created"; exit 1; }
version="$("$sql" --create "$db" "PRAGMA cipher_version")"
[[ "$version" =~ ^4\.[0-9]+ ]] || { echo "cipher_version: '$version'"; exit 1; }
"$sql" "$db" "CREATE TABLE t(a, b); INSERT INTO t VALUES (1, 'iki'), (NULL, x'0aff')"
rows="$("$sql" "$db" "SELECT a, b FROM t ORDER BY rowid")"
expected=$'1\tiki\nNULL\tx\'0aff\''
[[ "$rows" == "$expected" ]] || { printf 'rows:\n%s\n' "$rows"; exit 1; }
# A TAB, newline or backslash inside a value cannot break the row format.
rows="$("$sql" "$db" "SELECT 'a' || char(9) || 'b', 'c' || char(10) || 'd' || char(13), 'e\f'")"
[[ "$rows" == 'a\tb	c\nd\r	e\\f' ]] || { printf 'escaped:\n%s\n' "$rows"; exit 1; }
# --split ends each argument's rows with a line of one backslash, which no value prints as: an
# empty answer, a lone backslash and two statements in one argument stay apart.
rows="$("$sql" --split "$db" "SELECT a FROM t ORDER BY rowid" "SELECT 1 WHERE 0" "SELECT '\'" "SELECT 2; SELECT 3")"
[[ "$rows" == $'1\nNULL\n\\\n\\\n\\\\\n\\\n2\n3\n\\' ]] || { printf 'split:\n%s\n' "$rows"; exit 1; }
# The scripts' helper gives each argument its own answer, and fails with a failing statement.
source "$(dirname "${BASH_SOURCE[0]}")/lib/sql.bash"
ask "$db" "SELECT a FROM t ORDER BY rowid" "SELECT 1 WHERE 0" "SELECT ''" "SELECT '\'"
[[ ${#answer[@]} == 4 && "${answer[0]}" == $'1\nNULL' && -z "${answer[1]}" && -z "${answer[2]}" && "${answer[3]}" == '\\' ]] ||
  { declare -p answer; exit 1; }
if ask "$db" "SELECT 1" "SELECT x FROM nowhere" "SELECT 2" 2>"$work/err"; then echo "a failing statement was answered"; exit 1; fi
grep -q "no such table: nowhere" "$work/err" || { cat "$work/err"; exit 1; }
head -c 16 "$db" | grep "SQLite format 3" >/dev/null && { echo "file is not encrypted"; exit 1; }
# Another key cannot read it.
if QUOREL_DB_KEY=$(printf 'ab%.0s' $(seq 32)) "$sql" "$db" "SELECT count(*) FROM t" >/dev/null 2>&1; then
  echo "a wrong key read the database"; exit 1
fi
echo "quorel-sql: ok"
