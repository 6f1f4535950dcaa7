#!/usr/bin/env bash
# What another user left in the user's own data folder or key folder is never used. A start on a
# data folder (open to others before it, as such a folder was found) that holds another user's
# database, -wal, -shm, lock, backup, client.json, bridge token, audit file, browser profile or
# webview data, or a link where the program keeps a folder (audit, logs, browser-profiles), ends
# by itself with status 1 and one line naming the entry and why, nothing on its standard output,
# and nothing made, opened for writing or changed there (contents, modes, owners, times). So does
# a key folder, keys.json or initial-admin-password of another user's, or one others may write to.
# A data folder inside a folder others may write into without the sticky bit gets one warning at
# start; inside a sticky one (as /tmp) none.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/serve_lib.bash"
umask 022
other=65534
root=false
[[ "$(id -u)" -eq 0 ]] && root=true

# snap PATHS...: every entry under PATHS with its type, mode, owner, size, times of change and its
# content's digest: equal snaps mean nothing was made, changed or removed.
snap() {
  { find "$@" -printf '%p %y %m %U %s %T@ %C@\n' 2>/dev/null || true; } | sort
  { find "$@" -type f -exec md5sum {} + 2>/dev/null || true; } | sort
}

# The rows start from the folder a first run of the program made and stopped on.
serve
stop
template="$work/template"
cp -a "$data" "$template"

failures=()
n=0
# row: a fresh row folder; $d its data folder, a copy of the template, open to others (0777), and
# $x the folder of its XDG_CONFIG_HOME; the keys come from the environment unless a row unsets them.
row() {
  n=$((n + 1))
  d="$work/rows/$n/data"
  x="$work/rows/$n/xdg"
  mkdir -p "$work/rows/$n" "$x"
  cp -a "$template" "$d"
  chmod 777 "$d"
  row_env=()
}
theirs() { chown -h "$other:$other" "$@"; }
# refused NAME LINE PATHS...: the start on the row ends with status 1 and the one line
# "quorel: LINE", and PATHS are as they were before it.
refused() {
  local name="$1" line="$2" before after rc=0 why=""
  shift 2
  before="$(snap "$@")"
  env ${row_env[@]+"${row_env[@]}"} XDG_CONFIG_HOME="$x" timeout "$(scaled 30)" "$quorel" --headless --web-port 0 \
    --lan-port 0 --data-dir "$d" >"$work/row.out" 2>"$work/row.err" || rc=$?
  after="$(snap "$@")"
  [[ $rc -eq 1 ]] || why+=" exited $rc;"
  [[ "$(cat "$work/row.err")" == "quorel: $line" ]] || why+=" said: $(head -c 400 "$work/row.err");"
  [[ ! -s "$work/row.out" ]] || why+=" wrote to standard output: $(head -c 200 "$work/row.out");"
  [[ "$before" == "$after" ]] || why+=" changed: $(diff <(echo "$before") <(echo "$after") | head -n 12 || true);"
  [[ -z "$why" ]] || failures+=("$name:$why")
}
belongs() { echo "the data folder $d is refused: its entry $1 belongs to another user (uid $other)"; }
folder_link() { echo "the data folder $d is refused: its entry $1 is a link where a folder belongs"; }
no_keys=(-u QUOREL_DB_KEY -u QUOREL_MASTER_KEY -u QUOREL_SERVICE_KEY)

# ---- the data folder ------------------------------------------------------------------------------
# Links of the user's own where a folder belongs, leading to another user's folder (or to one of
# the user's own, when the script cannot make another user's).
for folder in logs browser-profiles webview; do
  row
  mkdir -m 777 "$work/rows/$n/target"
  ! $root || theirs "$work/rows/$n/target"
  rm -rf "${d:?}/$folder"
  ln -s "$work/rows/$n/target" "$d/$folder"
  refused "$folder as a link" "$(folder_link "$folder")" "$work/rows/$n"
done

if $root; then
  row
  rm "$d/quorel.db"
  : >"$d/quorel.db"
  chmod 666 "$d/quorel.db"
  theirs "$d/quorel.db"
  refused "an empty database" "$(belongs quorel.db)" "$work/rows/$n"

  for f in quorel.db-wal quorel.db-shm; do
    row
    printf 'theirs' >"$d/$f"
    chmod 666 "$d/$f"
    theirs "$d/$f"
    # Held open by them, as they would to truncate it later.
    exec {held}<>"$d/$f"
    refused "$f" "$(belongs "$f")" "$work/rows/$n"
    exec {held}>&-
  done

  row
  rm -f "$d/quorel.lock"
  echo 4242 >"$d/quorel.lock"
  chmod 666 "$d/quorel.lock"
  theirs "$d/quorel.lock"
  exec {held}<>"$d/quorel.lock"
  flock -n "$held"
  refused "a lock they hold" "$(belongs quorel.lock)" "$work/rows/$n"
  exec {held}>&-

  row
  mkdir -m 777 "$work/rows/$n/target"
  theirs "$work/rows/$n/target"
  rm -rf "$d/audit"
  ln -s "$work/rows/$n/target" "$d/audit"
  theirs "$d/audit"
  refused "audit as their link" "$(belongs audit)" "$work/rows/$n"

  row
  mkdir -p "$d/audit"
  printf 'theirs\n' >"$d/audit/audit-2026-12.log"
  chmod 666 "$d/audit/audit-2026-12.log"
  theirs "$d/audit/audit-2026-12.log"
  refused "an audit file" "$(belongs audit/audit-2026-12.log)" "$work/rows/$n"

  row
  cp "$template/quorel.db" "$d/quorel.db.bak.20261201T000000Z"
  theirs "$d/quorel.db.bak.20261201T000000Z"
  refused "a backup" "$(belongs quorel.db.bak.20261201T000000Z)" "$work/rows/$n"

  row
  mkdir -p "$d/browser-profiles/profile-AbC123/Default"
  theirs -R "$d/browser-profiles/profile-AbC123"
  refused "a browser profile" "$(belongs browser-profiles/profile-AbC123)" "$work/rows/$n"

  row
  mkdir -p "$d/webview"
  printf 'theirs' >"$d/webview/cookies.sqlite"
  theirs "$d/webview/cookies.sqlite"
  refused "webview data" "$(belongs webview/cookies.sqlite)" "$work/rows/$n"

  for f in client.json ipc-bridge.token; do
    row
    rm -f "$d/$f"
    printf '{}' >"$d/$f"
    chmod 644 "$d/$f"
    theirs "$d/$f"
    refused "$f" "$(belongs "$f")" "$work/rows/$n"
  done
fi

# ---- the key folder ------------------------------------------------------------------------------
# A new database would be made under the keys found there: the data folder is a new one, and the
# keys are not in the environment.
key_row() {
  row
  rm -rf "$d"
  row_env=("${no_keys[@]}")
  mkdir -m 700 "$x/quorel"
  printf '{"db_key": "%s", "master_key": "%s"}\n' "$(printf 'd4%.0s' $(seq 32))" "$(printf 'e5%.0s' $(seq 32))" \
    >"$x/quorel/keys.json"
  chmod 600 "$x/quorel/keys.json"
  printf 'planted-password\n' >"$x/quorel/initial-admin-password"
  chmod 600 "$x/quorel/initial-admin-password"
}
keys_refused() { echo "the key folder $x/quorel is refused: $1"; }

key_row
chmod 777 "$x/quorel"
refused "a key folder open to writes" "$(keys_refused "it is open to other users' writes (mode 0777)")" "$work/rows/$n"
key_row
chmod 666 "$x/quorel/keys.json"
refused "keys.json open to writes" "$(keys_refused "its file keys.json is open to other users' writes (mode 0666)")" \
  "$work/rows/$n"
# Links of the user's own to what is theirs: what a link's target names may change before it is read.
key_row
mv "$x/quorel" "$x/real"
ln -s "$x/real" "$x/quorel"
refused "the key folder as a link" "$(keys_refused "it is a link where a folder belongs")" "$work/rows/$n"
key_row
mv "$x/quorel/keys.json" "$x/keys.json"
ln -s "$x/keys.json" "$x/quorel/keys.json"
refused "keys.json as a link" "$(keys_refused "its file keys.json is a link where a file belongs")" "$work/rows/$n"

if $root; then
  # Their XDG_CONFIG_HOME (0777) holding their key folder, keys.json (0666) and password.
  key_row
  chmod 777 "$x" "$x/quorel"
  chmod 666 "$x/quorel/keys.json"
  theirs -R "$x"
  refused "their key folder" "$(keys_refused "it belongs to another user (uid $other)")" "$work/rows/$n"
  key_row
  chmod 666 "$x/quorel/keys.json"
  theirs "$x/quorel/keys.json"
  refused "their keys.json" "$(keys_refused "its file keys.json belongs to another user (uid $other)")" "$work/rows/$n"
  key_row
  theirs "$x/quorel/initial-admin-password"
  refused "their initial-admin-password" \
    "$(keys_refused "its file initial-admin-password belongs to another user (uid $other)")" "$work/rows/$n"
fi

if ((${#failures[@]})); then
  printf 'FAIL %s\n' "${failures[@]}"
  exit 1
fi
$root || echo "not root: the rows of another user's files were left out"

# ---- a folder others may write into above the data folder ------------------------------------------
warning="a folder others may write into holds this program's folder"
mkdir -m 777 "$work/open"
mkdir -m 1777 "$work/sticky"
cp -a "$template" "$work/open/data"
cp -a "$template" "$work/sticky/data"
data="$work/open/data"
serve
stop
[[ "$(grep -c "$warning" "$log")" -eq 1 ]] || fail "not one warning for $work/open"
grep "$warning" "$log" | grep -qF "parent=$work/open" || fail "the warning does not name $work/open"
data="$work/sticky/data"
serve
stop
if cat "$log.tried" "$log" | grep -q "$warning"; then fail "a warning for a sticky folder"; fi
echo "foreign entries: ok"
