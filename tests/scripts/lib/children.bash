# The processes a script started, and the others it waits for (sourced by time_scale.bash, which
# every script sources): one meaning of each word for every script.
#
# running PID: whether PID is a child of this shell that still runs, as the shell's own jobs say.
# Bash collects a child as soon as it ends and its number is free again: on a busy machine
# (pid_max 32768) another process, maybe a copy of this very shell, soon has it, so neither
# `kill -0` nor ps tells of the child then. `wait` still gives the ended child's status.
running() {
  local jobs
  jobs=$'\n'"$(jobs -pr)"$'\n'
  [[ -n "$1" && "$jobs" == *$'\n'"$1"$'\n'* ]]
}
# signal_child SIGNAL PID: sends SIGNAL to PID while it is a running child of this shell.
signal_child() {
  running "$2" || return 0
  kill -"$1" "$2" 2>/dev/null || true
}

# reap [-SIGNAL] PID...: ends each child named with SIGNAL (TERM unless told; an empty one, or one
# that has ended, is passed over) and waits for it.
reap() {
  local signal=TERM p
  [[ "${1:-}" != -* ]] || { signal="${1#-}"; shift; }
  for p in "$@"; do
    [[ -n "$p" ]] || continue
    signal_child "$signal" "$p"
    wait "$p" 2>/dev/null || true
  done
}

# alive PID: whether the process PID, a child of this shell or not (a program's helper that
# outlived it, say), exists and has not ended. Only for processes the shell cannot wait for: of
# a child, running tells.
alive() { [[ "$(sed -E 's/.*\) ([A-Za-z]).*/\1/' "/proc/$1/stat" 2>/dev/null)" =~ ^[^ZX]$ ]]; }
