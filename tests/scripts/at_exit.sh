#!/usr/bin/env bash
# A script's cleanup on exit (scripts/lib/at_exit.bash) runs in the script alone: a forked copy of
# the shell that a signal ends while it runs a command substitution leaves the folder and the
# script's children to the script, which goes on and cleans up once, when it ends. A cleanup
# added is added to the earlier ones, never in their place: each runs once, the last added first,
# whatever the one before answered; a script's own beside the frame's leaves the frame's folder
# removed and its program ended.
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

# Three cleanups, the middle one failing, on a script's normal end and on its failure.
for end in 'exit 0' 'false'; do
  cat >"$outer/three.sh" <<SCRIPT
set -euo pipefail
source "\$1"
at_exit 'echo first >>"$outer/ran"'
at_exit 'echo second >>"$outer/ran"; false'
at_exit 'echo third >>"$outer/ran"'
$end
SCRIPT
  : >"$outer/ran"
  bash "$outer/three.sh" "$repo/scripts/lib/at_exit.bash" || true
  [[ "$(paste -sd, "$outer/ran")" == third,second,first ]] || fail "after '$end' the cleanups ran: $(paste -sd, "$outer/ran")"
done

# The frame of the scripts that start the program, and a cleanup of the script's own after it (as
# backup_kill.sh adds): the frame's exit still ends the program it started and removes its folder.
cat >"$outer/framed.sh" <<'SCRIPT'
set -euo pipefail
outer="$2"
source "$1"
sleep 300 &
pid=$!
echo "$work $pid" >"$outer/framed"
at_exit 'echo own >>"$outer/ran"'
SCRIPT
: >"$outer/ran"
bash "$outer/framed.sh" "$repo/tests/scripts/lib/frame.bash" "$outer" || fail "the framed script failed"
read -r framed_work framed_pid <"$outer/framed"
[[ "$(cat "$outer/ran")" == own ]] || fail "the script's own cleanup ran: '$(cat "$outer/ran")'"
[[ ! -e "$framed_work" ]] || { rm -rf "$framed_work"; fail "the frame's folder was left behind"; }
# The sleep was the framed script's child: once reaped, its number names nothing of ours.
if [[ "$(cat "/proc/$framed_pid/cmdline" 2>/dev/null | tr '\0' ' ')" == "sleep 300 " ]]; then
  kill "$framed_pid" 2>/dev/null || true
  fail "the frame's program was left running"
fi
echo "at exit: ok"
