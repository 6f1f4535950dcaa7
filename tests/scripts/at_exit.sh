#!/usr/bin/env bash
# A script's cleanup on exit (scripts/lib/at_exit.bash) runs in the script alone: a forked copy of
# the shell that a signal ends while it runs a command substitution leaves the folder and the
# script's children to the script, which goes on and cleans up once, when it ends.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$repo/scripts/lib/at_exit.bash"
work="$(mktemp -d)"
outer="$(mktemp -d)"
at_exit 'rm -rf "$outer"'
fail() { echo "at exit: $*"; rm -rf "$work"; exit 1; }

# The script under test: its cleanup removes its folder; a copy of it forked for an asynchronous
# command is ended by SIGTERM while its command substitution runs.
cat >"$outer/script.sh" <<'SCRIPT'
set -euo pipefail
source "$1"
source "$2"
work="$3"
at_exit 'echo "cleanup in $BASHPID" >>"$work.log"; rm -rf "$work"'
echo "$(echo "$BASHPID" >"$work/copy.pid"; exec sleep 30)" >/dev/null &
copy=$!
for _ in $(tenths 10); do [[ -s "$work/copy.pid" ]] && break; sleep 0.1; done
sleeper="$(cat "$work/copy.pid")"
kill -TERM "$copy"
wait "$copy" 2>/dev/null || true
[[ -d "$work" ]] && echo "folder kept" || echo "folder gone"
kill "$sleeper" 2>/dev/null || true
SCRIPT
said="$(bash "$outer/script.sh" "$repo/scripts/lib/at_exit.bash" "$repo/tests/scripts/lib/time_scale.bash" "$work")"
[[ "$said" == "folder kept" ]] || fail "while the script ran: $said ($(cat "$work.log" 2>/dev/null))"
[[ ! -e "$work" ]] || fail "the script's own exit left its folder"
cleanups="$(wc -l <"$work.log")"
[[ "$cleanups" -eq 1 ]] || fail "$cleanups cleanups ran: $(cat "$work.log")"
rm -f "$work.log"
echo "at exit: ok"
