#!/usr/bin/env bash
# quorel-sql creates and reads an encrypted database under the configured key.
set -euo pipefail
sql="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config"
db="$work/t.db"
version="$("$sql" "$db" "PRAGMA cipher_version")"
[[ "$version" =~ ^4\.[0-9]+ ]] || { echo "cipher_version: '$version'"; exit 1; }
"$sql" "$db" "CREATE TABLE t(a, b); INSERT INTO t VALUES (1, 'iki'), (NULL, x'0aff')"
rows="$("$sql" "$db" "SELECT a, b FROM t ORDER BY rowid")"
expected=$'1\tiki\nNULL\tx\'0aff\''
[[ "$rows" == "$expected" ]] || { printf 'rows:\n%s\n' "$rows"; exit 1; }
head -c 16 "$db" | grep -q "SQLite format 3" && { echo "file is not encrypted"; exit 1; }
# Another key cannot read it.
if QUOREL_DB_KEY=$(printf 'ab%.0s' $(seq 32)) "$sql" "$db" "SELECT count(*) FROM t" >/dev/null 2>&1; then
  echo "a wrong key read the database"; exit 1
fi
echo "quorel-sql: ok"
