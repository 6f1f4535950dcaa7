#!/usr/bin/env bash
# The start looks at each entry of its data folder once: one stat call an entry, whatever the
# folder holds. Counted with strace on a start that looks at the whole folder (the data folder, the
# key folder, then the folder taken) and then ends at once, as a start does while another copy
# holds the folder's lock: the calls of two starts whose folders differ by N files in a folder of
# webview, and by N files in a crashed browser profile, differ by about N, and by no more than the
# folders and the profile's own entries (the profile is swept, not looked into, when no copy
# runs). Counting a difference leaves out everything else a start stats.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/serve_lib.bash"
command -v strace >/dev/null || { echo "strace is not installed"; exit 77; }
strace -f -qq -e trace=%stat,%fstat -o /dev/null true 2>/dev/null || { echo "strace cannot trace here"; exit 77; }
umask 077

# folder NAME FILES [PROFILE_FILES]: a data folder with FILES files in webview (in folders of 50)
# and, with PROFILE_FILES, a crashed browser profile of that many files.
folder() {
  local d="$work/$1" files="$2" profile="${3:-0}" i
  mkdir -p "$d/audit" "$d/logs" "$d/webview" "$d/browser-profiles"
  for ((i = 0; i < files; i++)); do
    ((i % 50)) || mkdir "$d/webview/cache-$((i / 50))"
    : >"$d/webview/cache-$((i / 50))/f$i"
  done
  for ((i = 0; i < profile; i++)); do
    ((i % 50)) || mkdir -p "$d/browser-profiles/profile-Cr4shd/Default-$((i / 50))"
    : >"$d/browser-profiles/profile-Cr4shd/Default-$((i / 50))/f$i"
  done
}

# stats NAME: the stat calls of a start on the folder NAME while this script holds its lock; the
# start must end with the line that another copy runs there.
stats() {
  local d="$work/$1" held rc=0
  exec {held}<>"$d/quorel.lock"
  flock -n "$held"
  strace -f -qq -e trace=%stat,%fstat -o "$work/$1.trace" timeout "$(scaled 60)" "$quorel" --headless --web-port 0 \
    --lan-port 0 --data-dir "$d" >"$work/$1.out" 2>"$work/$1.err" || rc=$?
  exec {held}>&-
  grep -q "another copy runs for $d" "$work/$1.err" ||
    fail "the start on $1 did not end at the lock (status $rc): $(head -c 400 "$work/$1.err")"
  grep -c . "$work/$1.trace"
}

n=1000
folder small 1000
folder large $((1000 + n))
small="$(stats small)"
large="$(stats large)"
# The 20 folders of 50 files the larger one has more are entries too.
per_entry="$(awk -v d="$((large - small))" -v n="$((n + n / 50))" 'BEGIN { printf "%.2f", d / n }')"
echo "stat calls: $small and $large; $per_entry an entry"
awk -v p="$per_entry" 'BEGIN { exit !(p >= 0.9 && p <= 1.1) }' ||
  fail "the start stats each entry of the data folder $per_entry times, not once"

# While another copy runs, a crashed profile is looked into like the rest: one call an entry.
folder crashed 1000 "$n"
crashed="$(stats crashed)"
per_entry="$(awk -v d="$((crashed - small))" -v n="$((n + n / 50 + 1))" 'BEGIN { printf "%.2f", d / n }')"
echo "with a profile of $n files another copy may use: $crashed; $per_entry an entry"
awk -v p="$per_entry" 'BEGIN { exit !(p >= 0.9 && p <= 1.1) }' ||
  fail "the start stats each entry of a profile in use $per_entry times, not once"

# No copy runs: the profile is swept, and the start goes on.
data="$work/crashed"
serve
stop
[[ ! -e "$work/crashed/browser-profiles/profile-Cr4shd" ]] || fail "the crashed profile is still there"
echo "data folder stats: ok"
