# The processes a script started, and the others it waits for (sourced by time_scale.bash, which
# every script sources): one meaning of each word for every script.
#
# running PID: whether PID is a child of this shell that still runs, as the shell's own jobs say.
# Bash collects a child as soon as it ends and its number is free again: on a busy machine
# (pid_max 32768) another process, maybe a copy of this very shell, soon has it, so neither
# `kill -0` nor ps tells of the child then. `wait` still gives the ended child's status.
# A background pipeline (`a | b &`) is one job of several processes: $! is its last one, its
# first leads the job, and `wait` on any of them waits for them all. Each is running while the job
# runs.
running() {
  [[ -n "$1" ]] && job_of "$1" >/dev/null
}
# job_of PID: the processes of the running job of this shell that PID is one of, one a line;
# fails when PID is none of them. Each process of a job is a line of `jobs -l`: the first after
# the job's number, the others at the start of a line of their own.
job_of() {
  local line pid job=() found=no
  while IFS= read -r line; do
    if [[ "$line" =~ ^\[[0-9]+\][-+\ ]*([0-9]+)\  ]]; then
      [[ $found == no ]] || break
      job=()
    elif [[ "$line" =~ ^\ +([0-9]+)\  ]]; then
      :
    else
      continue
    fi
    pid="${BASH_REMATCH[1]}"
    job+=("$pid")
    [[ "$pid" != "$1" ]] || found=yes
  done < <(jobs -lr)
  [[ $found == yes ]] || return 1
  printf '%s\n' "${job[@]}"
}
# signal_child SIGNAL PID: sends SIGNAL to PID while it is a running child of this shell, and to
# every other process of its job (a pipeline's): one left running would hold `wait` on the rest.
# A process of the job that has ended already is collected, and its number may be another's by
# now: only those that are still this shell's children are signalled.
signal_child() {
  local pids p
  pids="$(job_of "$2")" || return 0
  for p in $pids; do
    [[ "$(sed -E 's/.*\) [A-Za-z] ([0-9]+) .*/\1/' "/proc/$p/stat" 2>/dev/null)" == "$BASHPID" ]] || continue
    kill -"$1" "$p" 2>/dev/null || true
  done
}

# start_logged FILE COMMAND...: starts COMMAND in the background with its output and errors in
# FILE, emptied first by this shell; $! is its pid. The child opens FILE only once it runs, and a
# loop of this shell that reads FILE meanwhile found what an earlier child there had written (a
# second start's "bootstrap finished", a second viewer's snapshot), then the file emptied under it.
start_logged() {
  local file="$1"
  shift
  : >"$file"
  "$@" >>"$file" 2>&1 &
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
